/* Mends of tree-sitter-sql 0.3.11's external scanner, whose functions of these names are renamed
   ..._leaky (cmake/Grammars.cmake). Its state is one owned pointer to the open dollar-quote tag
   (NULL when there is none).
   - Its deserialize overwrote that pointer without freeing it: every restored state leaked the tag.
   - Its scan can return without freeing a tag it read: where a dollar-quoted string may start, a
     tag equal to the open one ends the scan with the tag still allocated (1 KiB each time). The
     file's malloc and free come here (sql_scanner_alloc.h): while a scan runs, the blocks it
     allocates are counted, and what it neither freed nor kept as the state's tag is freed after. */
#include <stdbool.h>
#include <stdlib.h>

struct SqlScannerState {
  char* start_tag;
};

struct TSLexer;

void tree_sitter_sql_external_scanner_deserialize_leaky(void* payload, const char* buffer, unsigned length);
bool tree_sitter_sql_external_scanner_scan_leaky(void* payload, struct TSLexer* lexer, const bool* valid_symbols);

void tree_sitter_sql_external_scanner_deserialize(void* payload, const char* buffer, unsigned length) {
  struct SqlScannerState* state = payload;
  free(state->start_tag);
  state->start_tag = NULL;
  tree_sitter_sql_external_scanner_deserialize_leaky(payload, buffer, length);
}

/* A scan holds at most four blocks at once (its tag, the tag it compares, their sizes); a block
   beyond the room is not counted and so left to the scanner, as before. */
enum { kScanBlockRoom = 16 };

struct ScanBlocks {
  void* held[kScanBlockRoom];
  int count;
};

/* The running scan's blocks; NULL outside a scan. One per thread: parsers run on many. */
static _Thread_local struct ScanBlocks* scan_blocks;

void* larkspindle_sql_scanner_malloc(size_t size) {
  void* block = malloc(size);
  struct ScanBlocks* open = scan_blocks;
  if (block != NULL && open != NULL && open->count < kScanBlockRoom) open->held[open->count++] = block;
  return block;
}

void larkspindle_sql_scanner_free(void* block) {
  struct ScanBlocks* open = scan_blocks;
  if (block != NULL && open != NULL)
    for (int i = 0; i < open->count; ++i)
      if (open->held[i] == block) {
        open->held[i] = open->held[--open->count];
        break;
      }
  free(block);
}

bool tree_sitter_sql_external_scanner_scan(void* payload, struct TSLexer* lexer, const bool* valid_symbols) {
  struct ScanBlocks blocks = {.count = 0};
  scan_blocks = &blocks;
  const bool found = tree_sitter_sql_external_scanner_scan_leaky(payload, lexer, valid_symbols);
  scan_blocks = NULL;
  const struct SqlScannerState* state = payload;
  for (int i = 0; i < blocks.count; ++i)
    if (blocks.held[i] != state->start_tag) free(blocks.held[i]);
  return found;
}
