# Compile settings set on each target rather than on a folder. Every library
# and program calls one of these right after it is added:
#
#   quarnel_target(<target>)        a library or program of the project
#   quarnel_test_target(<target>)   a test program, or a library only tests use
#
# quarnel_check_targets() ends the configure step with an error naming any
# target that called neither.

if(CMAKE_CROSSCOMPILING)
    set(QUARNEL_WARNINGS -Wall -Wextra)
else()
    set(QUARNEL_WARNINGS -Wall -Wextra -Wconversion)
    # clang's -Wconversion takes in sign conversions, which GCC's leaves out;
    # the clang builds (host, fuzz) keep GCC's meaning.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        list(APPEND QUARNEL_WARNINGS -Wno-sign-conversion)
    endif()
endif()

# Valgrind (3.19, Debian 12's) cannot read the DWARF 5 that clang writes
# by default, and reports no lines or functions; version 4 it reads, and
# GDB reads both.
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-gdwarf-4)
endif()

# On the host each library and program is one translation unit (a unity
# build): the headers and templates its sources share are compiled once,
# not once a source. So names local to a source (an anonymous namespace,
# static) must not repeat across the sources of one target; where two want
# the same name, one takes another or puts its own in a namespace named
# after the file. A source that cannot share (system headers that clash)
# sets SKIP_UNITY_BUILD_INCLUSION. The image is built source by source.
function(quarnel_unity target)
    if(NOT CMAKE_CROSSCOMPILING)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
        # GCC takes every source of a unity build but the first for a header,
        # and a class there holding a type of the anonymous namespace for a
        # fault of the header's.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
endfunction()

# Host programs link with gold where it is there (binutils has it): a test
# program links in half the time GNU ld takes. Clang's sanitizer run-time
# (the fuzz build) draws warnings from gold.
if(NOT CMAKE_CROSSCOMPILING AND NOT QUARNEL_FUZZ)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=gold QUARNEL_LINKER_GOLD)
    if(QUARNEL_LINKER_GOLD)
        add_link_options(-fuse-ld=gold)
    endif()
endif()

function(quarnel_target target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_compile_options(${target} INTERFACE ${QUARNEL_WARNINGS})
    else()
        target_compile_options(${target} PRIVATE ${QUARNEL_WARNINGS})
        quarnel_unity(${target})
    endif()
    set_property(TARGET ${target} PROPERTY QUARNEL_FLAGS_SET ON)
endfunction()

# Test sources drive the models and the emulator but do little work of their
# own: they compile without the optimiser and without debug information, and
# share a precompiled GoogleTest header. The libraries they test keep the
# preset's optimisation, so the simulations run as fast as in the programs.
# Test programs are unity builds too (quarnel_unity above).
set(QUARNEL_TEST_COMPILE_OPTIONS -O0 -g0)

function(quarnel_test_target target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        quarnel_target(${target})
        return()
    endif()
    target_compile_options(${target} PRIVATE ${QUARNEL_WARNINGS} ${QUARNEL_TEST_COMPILE_OPTIONS})
    quarnel_unity(${target})
    set_property(TARGET ${target} PROPERTY QUARNEL_FLAGS_SET ON)
    set_property(TARGET ${target} PROPERTY QUARNEL_TEST ON)
endfunction()

# The headers most test sources include, compiled once: one header for the
# tests built with the firmware's unsigned char (those that link the
# platform layer), one for the others, since a header compiled for one
# meaning of char is no use to the other.
set(QUARNEL_TEST_PCH_HEADERS <gtest/gtest.h> <algorithm> <cstdint> <filesystem> <fstream> <functional> <string> <vector>)

# The standard headers most sources of the libraries and programs include,
# compiled once in the same two kinds, where the compiler is clang: there
# they take a fifth off the libraries' compile time, and building them
# costs under a twentieth of it. GCC's builds (the sanitizer run) go
# without, so a source that leaves out an include of its own still fails.
set(QUARNEL_PCH_HEADERS <algorithm> <array> <cmath> <cstdint> <functional> <memory> <optional> <span> <stdexcept>
                        <string> <string_view> <vector>)

function(quarnel_add_pch name headers)
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN})
    target_compile_options(${name} PRIVATE ${QUARNEL_WARNINGS})
    target_precompile_headers(${name} PRIVATE ${headers})
    set_property(TARGET ${name} PROPERTY QUARNEL_FLAGS_SET ON)
    set_property(TARGET ${name} PROPERTY QUARNEL_PCH ON)
endfunction()

function(quarnel_add_pchs)
    quarnel_add_pch(quarnel_test_pch "${QUARNEL_TEST_PCH_HEADERS}" GTest::gtest)
    quarnel_add_pch(quarnel_test_pch_unsigned_char "${QUARNEL_TEST_PCH_HEADERS}" GTest::gtest quarnel_build_flags)
    foreach(name quarnel_test_pch quarnel_test_pch_unsigned_char)
        target_compile_options(${name} PRIVATE ${QUARNEL_TEST_COMPILE_OPTIONS})
    endforeach()
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        quarnel_add_pch(quarnel_pch "${QUARNEL_PCH_HEADERS}")
        quarnel_add_pch(quarnel_pch_unsigned_char "${QUARNEL_PCH_HEADERS}" quarnel_build_flags)
    endif()
endfunction()

# Every target `target` links, directly or through others.
function(quarnel_linked target out)
    set(seen)
    set(todo ${target})
    while(todo)
        list(POP_FRONT todo t)
        if(NOT TARGET ${t} OR t IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${t})
        get_target_property(aliased ${t} ALIASED_TARGET)
        if(aliased)
            list(APPEND todo ${aliased})
        endif()
        get_target_property(type ${t} TYPE)
        set(links)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links ${t} LINK_LIBRARIES)
        endif()
        get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
        foreach(l IN LISTS links interface)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
            if(TARGET ${l})
                list(APPEND todo ${l})
            endif()
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Once every target is known: each test target that uses GoogleTest takes
# the precompiled test header built as it is, each library and program the
# precompiled standard headers where there are some.
function(quarnel_use_pchs targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(set ${target} QUARNEL_FLAGS_SET)
        get_target_property(pch ${target} QUARNEL_PCH)
        if(NOT set OR pch OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(test ${target} QUARNEL_TEST)
        quarnel_linked(${target} linked)
        if(test)
            if(NOT "GTest::gtest" IN_LIST linked AND NOT "GTest::GTest" IN_LIST linked)
                continue()
            endif()
            set(reuse quarnel_test_pch)
        elseif(TARGET quarnel_pch)
            set(reuse quarnel_pch)
        else()
            continue()
        endif()
        if("quarnel_build_flags" IN_LIST linked)
            string(APPEND reuse _unsigned_char)
        endif()
        set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${reuse})
    endforeach()
endfunction()

function(quarnel_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        quarnel_collect_targets(${sub} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(quarnel_check_targets)
    quarnel_collect_targets(${PROJECT_SOURCE_DIR} targets)
    set(missing)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            get_target_property(set ${target} QUARNEL_FLAGS_SET)
            if(NOT set)
                list(APPEND missing ${target})
            endif()
        endif()
    endforeach()
    if(TARGET quarnel_test_pch)
        quarnel_use_pchs("${targets}")
    endif()
    if(missing)
        list(JOIN missing ", " names)
        message(FATAL_ERROR "targets without their compile settings: ${names}. Call "
                            "quarnel_target(<target>), or quarnel_test_target(<target>) for tests, "
                            "after adding each (cmake/QuarnelFlags.cmake).")
    endif()
endfunction()
