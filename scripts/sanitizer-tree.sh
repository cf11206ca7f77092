# The sanitizer tree's folder and configuration (sourced): the test run (scripts/run-tests.sh)
# and the fuzzing (scripts/fuzz.sh) share the tree, so it is configured one way for both.
sanitizer_tree=build-asan
sanitizer_options=(-DVOXTELL_SANITIZE=ON -DVOXTELL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_CXX_COMPILER=clang++)
