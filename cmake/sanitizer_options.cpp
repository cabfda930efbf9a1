// The sanitizers' run-time defaults for the executables of a sanitizer build (cmake/sanitize.cmake).
// Each runtime looks for its hook by name; the environment (ASAN_OPTIONS, ...) still overrides.

#if defined(__clang__) || defined(__GNUC__)
#define POTOKI_NO_SANITIZE __attribute__((no_sanitize("address", "thread", "undefined"), used))
#else
#define POTOKI_NO_SANITIZE
#endif

extern "C" {

// Stop at the first report; find stack use after return and initialisation-order problems too.
// Leak checking is on: objects the library keeps for the whole run stay reachable from globals.
POTOKI_NO_SANITIZE const char* __asan_default_options()
{
    return "halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:"
           "check_initialization_order=1:strict_init_order=1:strict_string_checks=1";
}

POTOKI_NO_SANITIZE const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

POTOKI_NO_SANITIZE const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:history_size=4";
}

}  // extern "C"
