# How the build is kept short on two cores (docs/performance.md has the figures):
#
# - precompiled headers where one header costs most of every file's compile: Qt Test (whose module
#   header pulls in all of QtCore) in the test programs, and the window's header in deskgui
#   (desk_precompile below, and desk_add_test in tests/CMakeLists.txt). GCC reads a precompiled
#   header whole, at roughly a second per 100 MB here, so each holds only what nearly every file of
#   its targets includes; a larger one (all of QtWidgets, nlohmann json, cpp-httplib) cost more to
#   load than it saved, and the files moc generates skip it;
# - lld, when installed, links the program and its many test programs in a fraction of the time
#   of the default linker;
# - the test programs' own code (desk_test_code) is compiled unoptimised with line tables only: a
#   test file spends most of its compile instantiating and generating code for the templates of Qt
#   and the window it drives, and optimising that code saves nothing a test can notice (the code
#   under test is the libraries', built optimised like the program). Line tables are enough for a
#   backtrace. The program's own code keeps -O2 and full debug information;
# - unity builds of the libraries (desk_unity below): their files are compiled a few at a time as
#   one, so Qt's, nlohmann json's and cpp-httplib's headers are parsed and their templates
#   instantiated once per batch instead of once per file. A name that two files of one batch both
#   define in an anonymous namespace or as static then clashes: rename it, or build with
#   -DDESK_UNITY=OFF to find which files they are.
# Included before any target is defined.

option(DESK_PCH "Precompile the headers most files of a target include (Qt Test, the window)" ON)
option(DESK_LLD "Link with lld when the compiler can use it" ON)
option(DESK_UNITY "Compile the libraries' sources in batches (unity build)" ON)

if(DESK_LLD AND NOT WIN32)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld DESK_HAVE_LLD)
    if(DESK_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

# desk_precompile(TARGET HEADER...): precompiles these headers for the target's own sources.
function(desk_precompile target)
    if(DESK_PCH)
        target_precompile_headers(${target} PRIVATE ${ARGN})
        desk_skip_pch_for_moc(${target})
    endif()
endfunction()

# desk_skip_pch_for_moc(TARGET): the file that gathers a target's moc output is usually empty (the
# sources include their own .moc), and loading a precompiled header would be all its cost.
function(desk_skip_pch_for_moc target)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# desk_test_code(TARGET): in the test build (RelWithDebInfo), a test program's or test fixture's own
# sources without optimisation and with line tables only. Fortified libc calls need optimisation,
# so they are left out of this code (the program keeps them).
function(desk_test_code target)
    target_compile_options(${target} PRIVATE
        $<$<CONFIG:RelWithDebInfo>:-O0> $<$<CONFIG:RelWithDebInfo>:-g1>
        $<$<CONFIG:RelWithDebInfo>:-U_FORTIFY_SOURCE>)
endfunction()

# desk_unity(TARGET [BATCH_SIZE]): compiles the target's sources in batches of BATCH_SIZE files (8 by
# default). Batches keep both cores busy while the libraries build and keep an edited file's
# rebuild short; a whole library in one file would do neither.
function(desk_unity target)
    if(DESK_UNITY)
        set(size 8)
        if(ARGC GREATER 1)
            set(size ${ARGV1})
        endif()
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
            UNITY_BUILD_BATCH_SIZE ${size})
    endif()
endfunction()
