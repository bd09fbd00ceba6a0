# The framework is its own pair of shared libraries, outside libkro311.
target_link_libraries(${KRO_TEST_TARGET} PRIVATE nuvbase)
target_link_libraries(${KRO_TEST_TARGET} PRIVATE nuvscan)
