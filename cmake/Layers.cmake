# vq_layer(NAME DEPS <layers...> [LIBS <system libs...>])
# One static library per layer: sources are every .cpp beside the layer's CMakeLists,
# public headers live in include/<name>/.
function(vq_layer name)
  cmake_parse_arguments(L "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${L_DEPS} ${L_LIBS})
  else()
    # A layer with no sources yet still exists so that the layers above can name it.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${L_DEPS} ${L_LIBS})
  endif()
endfunction()

# vq_test_properties(TARGET LABELS TIMEOUT) sets labels and a time limit on every test that
# gtest_discover_tests finds in TARGET. The properties are set by a file ctest reads after the
# discovered list: gtest_discover_tests cannot pass a list value (two labels) through itself.
function(vq_test_properties target labels timeout)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${file} "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\" TIMEOUT ${timeout})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# vq_layer_tests(LAYER) builds test_<layer> from tests/<layer>/*.cpp and, when present,
# test_<layer>_integration from tests/<layer>/integration/*.cpp (label "integration"). Both link
# the shared test helpers (tests/support). Every test has a time limit: a hung test fails on its
# own instead of holding the run.
function(vq_layer_tests layer)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${layer})
  file(GLOB unit CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(unit)
    add_executable(test_${layer} ${unit})
    target_link_libraries(test_${layer} PRIVATE ${layer} ${T_LIBS} vq_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(test_${layer} PRIVATE -include testsupport/testdata.h)
    gtest_discover_tests(test_${layer} PROPERTIES TIMEOUT 120 LABELS unit DISCOVERY_TIMEOUT 60)
    vq_test_properties(test_${layer} "unit;${layer}" 120)
  endif()
  file(GLOB integ CONFIGURE_DEPENDS ${dir}/integration/*.cpp)
  if(integ)
    add_executable(test_${layer}_integration ${integ})
    target_link_libraries(test_${layer}_integration PRIVATE ${layer} ${T_LIBS} vq_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(test_${layer}_integration PRIVATE -include testsupport/testdata.h)
    gtest_discover_tests(test_${layer}_integration PROPERTIES TIMEOUT 240 LABELS integration DISCOVERY_TIMEOUT 60)
    vq_test_properties(test_${layer}_integration "integration;${layer}" 240)
  endif()
endfunction()
