// Every core tool body's name, by the file that defines it: the one list that tool_bodies.hpp
// declares the bodies from and the MCP fuzz harness, which links the routing without the bodies,
// defines its stand-ins from. A new core tool is a name here, its body in the file of its group,
// and its row in core_tools.cpp.
#pragma once

// Applies a macro given by the includer to the name of each core tool body, so that one list can
// yield declarations, definitions or anything else built from a name. Nothing is put between the
// entries, so X must bring its own semicolon or comma: with X(name) as "CoreToolBody name;" the
// first entry becomes "CoreToolBody scan_codebase;". The group labels have to be block comments,
// because the lines are joined before comments are removed and a line comment would swallow all
// the names after it. For the same reason each line but the last ends in a backslash. The order
// here does not set the listing order.
#define LARKSPINDLE_CORE_TOOL_BODIES(X)                                                           \
  /* scan_tools.cpp */                                                                            \
  X(scan_codebase)                                                                                \
  X(generate_embeddings)                                                                          \
  /* search_tools.cpp */                                                                          \
  X(search_entities)                                                                              \
  X(search_functions)                                                                             \
  X(search_classes)                                                                               \
  X(fuzzy_search)                                                                                 \
  X(get_statistics)                                                                               \
  X(semantic_search)                                                                              \
  /* entity_tools.cpp */                                                                          \
  X(get_entity_details)                                                                           \
  X(get_relationships)                                                                            \
  /* job_tools.cpp */                                                                             \
  X(start_analysis)                                                                               \
  X(get_analysis_progress)                                                                        \
  X(list_analysis_jobs)                                                                           \
  X(cleanup_old_jobs)                                                                             \
  X(cancel_analysis)                                                                              \
  /* analysis_tools.cpp */                                                                        \
  X(analyze_code)                                                                                 \
  X(find_dead_code)                                                                               \
  X(analyze_complexity)                                                                           \
  /* watch_tools.cpp */                                                                           \
  X(start_watching)                                                                               \
  X(stop_watching)                                                                                \
  X(get_watch_status)                                                                             \
  /* note_tools.cpp */                                                                            \
  X(add_context_note)                                                                             \
  X(search_context)                                                                               \
  X(get_related_context)                                                                          \
  X(prune_context)                                                                                \
  X(get_context_statistics)                                                                       \
  /* file_tools.cpp */                                                                            \
  X(describe_file)                                                                                \
  X(get_file_context)                                                                             \
  X(validate_file_edit)                                                                           \
  /* query_tools.cpp */                                                                           \
  X(query_with_context)                                                                           \
  /* modification_tools.cpp */                                                                    \
  X(describe_modification)                                                                        \
  /* core_module.cpp */                                                                           \
  X(health_check)
