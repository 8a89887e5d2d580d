# Joining a workspace end to end: the administrator's instance (a workspace
# driver in a demo directory), oak --join, the joined instance and a relay,
# all as processes, the relay in TLS mode with a certificate from oak-admin. Included from this folder's CMakeLists.txt.
if(TARGET oak AND TARGET oak-demo-prepare AND TARGET workspace_driver)
  add_executable(join_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/join_e2e_test.cc ${CMAKE_SOURCE_DIR}/tests/support/relay_process.cc)
  oak_link(join_e2e_tests workspace)
  target_link_libraries(join_e2e_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(join_e2e_tests PRIVATE OAK_RELAY_PROGRAM="$<TARGET_FILE:oak-relay>"
                             OAK_WORKSPACE_DRIVER="$<TARGET_FILE:workspace_driver>"
                             OAK_PROGRAM="$<TARGET_FILE:oak>"
                             OAK_DEMO_PREPARE="$<TARGET_FILE:oak-demo-prepare>"
                             OAK_DEMO_CONFIGURATION="${CMAKE_SOURCE_DIR}/app/demo/cro.oak"
                             OAK_ADMIN_PROGRAM="$<TARGET_FILE:oak-admin>")
  add_dependencies(join_e2e_tests oak oak-relay oak-admin oak-demo-prepare workspace_driver)
  gtest_discover_tests(join_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS slow ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
