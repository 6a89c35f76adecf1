# Fails when a text the program shows has no entry in one of the catalogs:
# such a text would show in English whatever the user's language.
# Inputs: XGETTEXT, MSGCMP, SOURCE_DIR (reporter/), WORK_DIR, LANGUAGES.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.cpp)
list(FILTER sources EXCLUDE REGEX "tests/|testing/")
set(pot ${WORK_DIR}/faultcourier.pot)
execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=_
          -o ${pot} ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()
set(failed "")
foreach(lang IN LISTS LANGUAGES)
  execute_process(COMMAND ${MSGCMP} ${SOURCE_DIR}/po/${lang}.po ${pot} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND failed ${lang})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "catalogs missing texts: ${failed}")
endif()
