# How the build is kept short on two cores (docs/performance.md has the figures):
#
# - precompiled headers: Qt, Qt Test, nlohmann json and cpp-httplib are parsed once per library
#   and once per kind of test program instead of once per source file (desk_precompile below, and
#   desk_add_test in tests/CMakeLists.txt);
# - lld, when installed, links the program and its many test programs in a fraction of the time
#   of the default linker;
# - test programs carry line tables only (desk_light_debug_info): enough for a backtrace, without
#   the type information of every Qt template they instantiate. The program's own code keeps full
#   debug information.
# Included before any target is defined.

option(DESK_PCH "Precompile the heavy headers (Qt, Qt Test, nlohmann json, cpp-httplib)" ON)
option(DESK_LLD "Link with lld when the compiler can use it" ON)

if(DESK_LLD AND NOT WIN32)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld DESK_HAVE_LLD)
    if(DESK_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

# Standard headers most files use.
set(DESK_PCH_STD <algorithm> <atomic> <chrono> <functional> <map> <memory> <mutex> <optional> <stdexcept>
    <string> <thread> <utility> <vector>)

# desk_precompile(TARGET HEADER...): precompiles these headers for the target's own sources.
function(desk_precompile target)
    if(DESK_PCH)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# desk_light_debug_info(TARGET): line tables only in the test build (RelWithDebInfo).
function(desk_light_debug_info target)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
endfunction()
