// ThreadSanitizer does not model standalone atomic fences (g++ says so with -Wtsan), and Asio's
// polymorphic executors free their shared target after fetch_sub(release) + fence(acquire): the
// free is reported as a race with the count's last decrement. Only that pattern is silenced.
extern "C" const char* __tsan_default_suppressions() {
  return "race:boost::asio::execution::detail::shared_target_executor\n";
}
