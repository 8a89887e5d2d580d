# The application end-to-end test: the real oak program started offscreen in
# demo working directories made by oak-demo-prepare. Included from this
# folder's CMakeLists.txt.
if(TARGET oak AND TARGET oak-demo-prepare)
  add_executable(app_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/app_test.cc)
  oak_link(app_e2e_tests workspace)
  target_link_libraries(app_e2e_tests PRIVATE oak_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(app_e2e_tests PRIVATE OAK_PROGRAM="$<TARGET_FILE:oak>"
                             OAK_DEMO_PREPARE="$<TARGET_FILE:oak-demo-prepare>"
                             OAK_DEMO_CONFIGURATION="${CMAKE_SOURCE_DIR}/app/demo/cro.oak")
  add_dependencies(app_e2e_tests oak oak-demo-prepare)
  gtest_discover_tests(app_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
