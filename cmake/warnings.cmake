# Every warning flag and suppression of the build, in one place. Targets take them by linking
# (PRIVATE) one of the two interface targets this makes:
#   varnel_warnings         what every target of ours compiles with (errors under VARNEL_WERROR);
#   varnel_asio_warnings    the same, for code that compiles Asio's C++20 coroutines;
# and VARNEL_GENERATED_SOURCE_OPTIONS for generated sources (the embedded page).
function(varnel_define_warnings)
  add_library(varnel_warnings INTERFACE)
  target_compile_options(varnel_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wno-sign-conversion $<$<BOOL:${VARNEL_WERROR}>:-Werror>)
  # g++ 12 reports false positives in coroutine frames at -O2: operator delete of the frame as
  # mismatched with its new, and values of result<> read on paths that cannot run; under
  # -fsanitize=thread it warns about the atomic fences inside Asio's executors (-Wtsan).
  # None is a fault in this code; clang takes none of these options.
  add_library(varnel_asio_warnings INTERFACE)
  target_link_libraries(varnel_asio_warnings INTERFACE varnel_warnings)
  target_compile_options(varnel_asio_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete -Wno-maybe-uninitialized -Wno-tsan>)
  # The embedded page is one long literal: ISO C's limit on its length does not matter to GCC.
  set(VARNEL_GENERATED_SOURCE_OPTIONS -Wno-overlength-strings PARENT_SCOPE)
endfunction()
