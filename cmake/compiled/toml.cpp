// toml++'s compiled part: the headers build the library's definitions in the one file that asks.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
