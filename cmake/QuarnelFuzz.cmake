# Fuzz targets: one program per parser of outside input, each a
# LLVMFuzzerTestOneInput over the parser with checks on what it accepts.
#
#   quarnel_fuzz_target(<name> <source> <libraries>...)
#
# adds one, with its seed corpus in Tests/Fuzz/corpus/<name>/ (kept in the
# tree: seeds, and every input that once crashed or was wrongly accepted).
# In the fuzz preset (QUARNEL_FUZZ, clang) it links libFuzzer and `make fuzz`
# runs it; in every other build it links a driver that replays files, and
# ctest replays its corpus.

option(QUARNEL_FUZZ "build the fuzz targets with libFuzzer (clang)" OFF)
set(QUARNEL_FUZZ_CORPORA ${PROJECT_SOURCE_DIR}/Tests/Fuzz/corpus)

function(quarnel_fuzz_target name source)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE quarnel_fuzz_support ${ARGN})
    if(QUARNEL_FUZZ)
        quarnel_target(${name})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        # Replaying a corpus is quick: compiled as a test is.
        quarnel_test_target(${name})
        target_link_libraries(${name} PRIVATE quarnel_fuzz_replay)
    endif()
    set(corpus ${QUARNEL_FUZZ_CORPORA}/${name})
    if(NOT IS_DIRECTORY ${corpus})
        message(FATAL_ERROR "fuzz target ${name} has no seed corpus in ${corpus}")
    endif()
    add_test(NAME Fuzz.${name}.ReplaysItsCorpus COMMAND ${name} -runs=0 ${corpus})
    set_property(GLOBAL APPEND PROPERTY QUARNEL_FUZZ_TARGETS ${name})
    if(TARGET quarnel_fuzz_targets)
        add_dependencies(quarnel_fuzz_targets ${name})
    endif()
endfunction()

# Once every target is known: the list `make fuzz` runs, one per line:
# name, program and seed corpus, apart by tabs.
function(quarnel_write_fuzz_list)
    get_property(names GLOBAL PROPERTY QUARNEL_FUZZ_TARGETS)
    set(lines)
    foreach(name IN LISTS names)
        string(APPEND lines "${name}\t$<TARGET_FILE:${name}>\t${QUARNEL_FUZZ_CORPORA}/${name}\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${lines}")
endfunction()
