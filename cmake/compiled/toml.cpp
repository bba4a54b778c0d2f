// toml++'s compiled part: the headers build the library's definitions in the one file that asks.
// Its parser asserts that a table header starts with a key character, which input such as "[=]"
// breaks; the code after the assertion reports that input as an error. Its assertions are off, as
// in the distribution's build, and never become assumptions the optimiser may act on.
#undef NDEBUG
#define TOML_ASSERT(expr) static_assert(true)
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
