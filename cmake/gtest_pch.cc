// The source the shared GoogleTest header is precompiled with; see
// sharding_use_gtest_pch in sharding_helpers.cmake.
