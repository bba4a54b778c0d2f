/* Forced into tree-sitter-swift's scanner.c (cmake/Grammars.cmake). Its state is allocated with
   calloc(0, size), so every later read or write of the state overruns the allocation. Every calloc
   of that file asks for at least one element instead. */
#include <stdlib.h>
#define calloc(count, size) calloc((count) ? (count) : 1, (size))
