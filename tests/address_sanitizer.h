// Whether a test is built with AddressSanitizer: KRO_TEST_UNDER_ASAN is defined then. gcc names
// such a build with __SANITIZE_ADDRESS__, clang only through __has_feature.
#ifndef KRO311_TESTS_ADDRESS_SANITIZER_H
#define KRO311_TESTS_ADDRESS_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define KRO_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRO_TEST_UNDER_ASAN 1
#endif
#endif

#endif
