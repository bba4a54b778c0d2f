/* Forced into tree-sitter-sql's scanner.c (cmake/Grammars.cmake): its malloc and free go through
   sql_scanner.c, which frees what a scan leaves allocated. */
#include <stdlib.h>
#include <string.h>
void* larkspindle_sql_scanner_malloc(size_t size);
void larkspindle_sql_scanner_free(void* block);
#define malloc larkspindle_sql_scanner_malloc
#define free larkspindle_sql_scanner_free
