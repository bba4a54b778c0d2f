/* tree-sitter-sql's scanner keeps the open dollar-quote tag in its state (one owned pointer, NULL
   when there is none), and its deserialize overwrites that pointer without freeing it: every
   restored state leaked the tag. Its own deserialize is renamed (cmake/Grammars.cmake); this one
   frees the tag first. */
#include <stdlib.h>

struct SqlScannerState {
  char* start_tag;
};

void tree_sitter_sql_external_scanner_deserialize_leaky(void* payload, const char* buffer, unsigned length);

void tree_sitter_sql_external_scanner_deserialize(void* payload, const char* buffer, unsigned length) {
  struct SqlScannerState* state = payload;
  free(state->start_tag);
  state->start_tag = NULL;
  tree_sitter_sql_external_scanner_deserialize_leaky(payload, buffer, length);
}
