# The sampling tests that run ImageMagick build into their own executable, which carries the
# `oracle` label.
file(GLOB KRO_PHOTOFINISHING_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_photofinishing_oracle_tests ${KRO_PHOTOFINISHING_ORACLE_SOURCES})
target_link_libraries(kro_photofinishing_oracle_tests PRIVATE
  kro311_internal GTest::gtest GTest::gtest_main pthread)
kro_discover_tests(kro_photofinishing_oracle_tests ORACLE)
