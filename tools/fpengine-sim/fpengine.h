#pragma once

// The C interface of the simulated fingerprint engine: the vendor engine's nine functions, and
// the controls through which tests drive the simulated reader. Every result is a C int.
#if defined(_WIN32)
#define FPENGINE_CALL __stdcall
#ifdef FPENGINE_BUILDING
#define FPENGINE_API __declspec(dllexport)
#else
#define FPENGINE_API __declspec(dllimport)
#endif
#else
#define FPENGINE_CALL
#define FPENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- the engine ----------------------------------------------------------------------------
// Work messages of GetWorkMsg; -1 when idle. While a capture waits for a finger the simulated
// engine answers FPM_CAPTURE.
enum {
    FPM_DEVICE = 1,
    FPM_PLACE = 2,
    FPM_LIFT = 3,
    FPM_CAPTURE = 4,
    FPM_GENCHAR = 5,
    FPM_ENRFPT = 6,
    FPM_NEWIMAGE = 7,
    FPM_TIMEOUT = 8,
    FPM_IMGVAL = 9
};
enum { REFTPSIZE = 512, MATTPSIZE = 256, IMGWIDTH = 256, IMGHEIGHT = 288, IMGSIZE = 73728 };

FPENGINE_API int FPENGINE_CALL OpenDevice(int port, int baud, int address);
FPENGINE_API int FPENGINE_CALL LinkDevice(int password);
FPENGINE_API int FPENGINE_CALL CaptureTemplate(void);
FPENGINE_API int FPENGINE_CALL GetWorkMsg(void);
FPENGINE_API int FPENGINE_CALL GetRetMsg(void);
FPENGINE_API int FPENGINE_CALL GetTemplateByCap(unsigned char *capture, int *size);
FPENGINE_API int FPENGINE_CALL MatchTemplateOne(unsigned char *capture, unsigned char *reference, int referenceSize);
FPENGINE_API int FPENGINE_CALL GetRawImage(unsigned char *image, int *size);
FPENGINE_API int FPENGINE_CALL CloseDevice(void);

// ---- test controls (C calling convention everywhere) -----------------------------------------
// What this library is; the desk tells a simulated reader from a real one by this function.
FPENGINE_API const char *fpsim_identity(void);
// Back to a reader that opens and links, with no finger, no queued scores and no calls counted.
FPENGINE_API void fpsim_reset(void);
// What OpenDevice and LinkDevice answer from now on (1 = success).
FPENGINE_API void fpsim_set_open_result(int result);
FPENGINE_API void fpsim_set_link_result(int result);
// Lays a finger on the sensor; the next poll of a waiting capture takes it.
FPENGINE_API void fpsim_place_finger(const char *finger);
// Polls a capture waits for a finger before it reports FPM_TIMEOUT (default 200, 10 s at 50 ms).
FPENGINE_API void fpsim_set_capture_timeout(int polls);
// The score of the next MatchTemplateOne call; several calls queue up in order.
FPENGINE_API void fpsim_push_score(int score);
// How often the engine function of that name was called since the last reset.
FPENGINE_API int fpsim_call_count(const char *function);

#ifdef __cplusplus
}
#endif
