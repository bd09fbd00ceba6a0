# The stub's tests drive its parts on fakes, with a small program standing in for the installer.
target_link_libraries(${KRO_TEST_TARGET} PRIVATE kro_setup_core)
add_executable(kro_setup_fake_installer ${CMAKE_CURRENT_LIST_DIR}/programs/fake_installer.cpp)
add_dependencies(${KRO_TEST_TARGET} kro_setup_fake_installer setup)
# The program itself, for what it does without a display.
kro_test_paths(${KRO_TEST_TARGET} kSetupFakeInstaller $<TARGET_FILE:kro_setup_fake_installer>
  kSetupProgram $<TARGET_FILE:setup>)

# The X11 test runs the real program under Xvfb, checks the screen with the X and ImageMagick
# tools and answers the prompt through the XTest extension; it carries the `oracle` label.
find_package(X11 REQUIRED)
file(GLOB KRO_SETUP_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_setup_oracle_tests ${KRO_SETUP_ORACLE_SOURCES})
target_link_libraries(kro_setup_oracle_tests PRIVATE X11::X11 X11::Xtst GTest::gtest GTest::gtest_main pthread)
add_dependencies(kro_setup_oracle_tests setup kro_setup_fake_installer)
kro_test_paths(kro_setup_oracle_tests kSetupProgram $<TARGET_FILE:setup>
  kSetupFakeInstaller $<TARGET_FILE:kro_setup_fake_installer> kSetupSplashBmp ${KRO_SPLASH_BMP})
kro_discover_tests(kro_setup_oracle_tests ORACLE TIMEOUT 120)
