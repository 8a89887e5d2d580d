# The replicas end-to-end test: an oak-relay and three workspace driver
# instances. Included from this folder's CMakeLists.txt.
if(TARGET oak-relay AND TARGET workspace_driver)
  add_executable(replicas_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/replicas_e2e_test.cc
                 ${CMAKE_SOURCE_DIR}/tests/support/relay_process.cc ${CMAKE_SOURCE_DIR}/tests/support/end_to_end.cc)
  oak_link(replicas_e2e_tests workspace)
  target_link_libraries(replicas_e2e_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(replicas_e2e_tests PRIVATE OAK_RELAY_PROGRAM="$<TARGET_FILE:oak-relay>"
                             OAK_WORKSPACE_DRIVER="$<TARGET_FILE:workspace_driver>")
  add_dependencies(replicas_e2e_tests oak-relay workspace_driver)
  gtest_discover_tests(replicas_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS slow ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
