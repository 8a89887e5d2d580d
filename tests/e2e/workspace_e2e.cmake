# The workspace end-to-end test: an oak-relay and two workspace driver
# instances, each in a working directory of its own. Included from this
# folder's CMakeLists.txt.
if(TARGET oak-relay AND TARGET sheets)
  add_executable(workspace_driver ${CMAKE_CURRENT_LIST_DIR}/workspace_driver.cc)
  oak_link(workspace_driver sheets)

  add_executable(workspace_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/workspace_e2e_test.cc
                 ${CMAKE_SOURCE_DIR}/tests/support/relay_process.cc ${CMAKE_SOURCE_DIR}/tests/support/end_to_end.cc)
  oak_link(workspace_e2e_tests workspace)
  target_link_libraries(workspace_e2e_tests PRIVATE oak_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(workspace_e2e_tests PRIVATE OAK_RELAY_PROGRAM="$<TARGET_FILE:oak-relay>"
                             OAK_WORKSPACE_DRIVER="$<TARGET_FILE:workspace_driver>")
  add_dependencies(workspace_e2e_tests oak-relay workspace_driver)
  gtest_discover_tests(workspace_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 LABELS tsan ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
