# The end-to-end tests of several workspace driver instances and an
# oak-relay on the shared end-to-end site. Included from this folder's
# CMakeLists.txt.
if(TARGET oak-relay AND TARGET workspace_driver)
  function(oak_instances_e2e name)
    add_executable(${name}_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/${name}_e2e_test.cc
                   ${CMAKE_SOURCE_DIR}/tests/support/relay_process.cc ${CMAKE_SOURCE_DIR}/tests/support/end_to_end.cc)
    oak_link(${name}_e2e_tests workspace)
    target_link_libraries(${name}_e2e_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name}_e2e_tests PRIVATE OAK_RELAY_PROGRAM="$<TARGET_FILE:oak-relay>"
                               OAK_WORKSPACE_DRIVER="$<TARGET_FILE:workspace_driver>")
    add_dependencies(${name}_e2e_tests oak-relay workspace_driver)
    gtest_discover_tests(${name}_e2e_tests DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS slow ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endfunction()
  # Three instances: concurrent changes, refusals, what each copy holds.
  oak_instances_e2e(replicas)
  # Who gets what: six instances and the relay in TLS mode, every instance
  # with a certificate of the workspace's authority.
  oak_instances_e2e(access)
endif()
