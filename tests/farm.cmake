# The render farm recipes of docs/farm.md run end to end: Slurm on a
# single-node cluster the test starts, GNU parallel on this machine and over
# ssh to two sshd's in network namespaces of the test's own. Each skips
# (status 77, with the reason) where its tools are missing or its daemons
# cannot start; scripts/install-deps.sh installs the tools.
if(TARGET velto-host AND TARGET velto_color_extract)
  add_test(NAME farm_slurm
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/farm_slurm.sh $<TARGET_FILE:velto-host> ${PROJECT_SOURCE_DIR})
  foreach(mode local ssh)
    add_test(NAME farm_parallel_${mode}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/farm_parallel.sh ${mode} $<TARGET_FILE:velto-host>
                     ${PROJECT_SOURCE_DIR})
  endforeach()
  set_tests_properties(farm_slurm farm_parallel_local farm_parallel_ssh PROPERTIES
                       SKIP_RETURN_CODE 77 TIMEOUT 1500
                       ENVIRONMENT "VELTO_PLUGIN_PATH=${VELTO_PLUGIN_DIR}")
endif()
add_test(NAME farm_docs COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/farm_docs.sh ${PROJECT_SOURCE_DIR})
