# The presets build and test with the machine's job counts, not fixed ones.
add_test(NAME presets_follow_the_machine COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/make_jobs.sh ${PROJECT_SOURCE_DIR})
