# A model call whose name is not in the model's call table must not compile: the same call with a
# listed name compiles, the misspelt one fails with the table's message. Run with cmake -P and
# COMPILER, SOURCE_DIR and WORK_DIR set.
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(case IN ITEMS listed misspelt)
  if(case STREQUAL "listed")
    set(name "CreateFileW")
  else()
    set(name "CreateFilew")
  endif()
  file(WRITE "${WORK_DIR}/${case}.cpp"
    "#include \"winapi/model/world.h\"\nint Probe() { MODEL_CALL(\"${name}\", 1); return 0; }\n")
  execute_process(
    COMMAND "${COMPILER}" -std=c++17 -fsyntax-only -I "${SOURCE_DIR}" "${WORK_DIR}/${case}.cpp"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(case STREQUAL "listed" AND NOT result EQUAL 0)
    message(FATAL_ERROR "a listed call name does not compile:\n${output}")
  endif()
  if(case STREQUAL "misspelt")
    if(result EQUAL 0)
      message(FATAL_ERROR "MODEL_CALL(\"${name}\") compiles though the name is not in the call table")
    endif()
    if(NOT output MATCHES "not in winapi/model/call_table.h")
      message(FATAL_ERROR "the misspelt call name fails for another reason:\n${output}")
    endif()
  endif()
endforeach()
