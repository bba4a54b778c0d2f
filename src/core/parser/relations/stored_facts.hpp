// The format of the facts a parse stores with a file's rows, which later runs and analyses read
// back without parsing the file again: its call sites (call_sites.hpp: sites_to_json), its imports
// (imports.hpp: imports_to_json) and its left-out lines (left_out_lines.hpp: left_out_lines_to_json).
// Each root's rows carry the format they were stored in (database/root_records.hpp); a run over
// rows of another format parses their files again, so that no build decodes another's texts as if
// their numbers meant its own.
#pragma once

namespace larkspindle::parser {

// Raise it with every change of what one of those texts means: a field added, dropped or moved, an
// enumerator added or renumbered (a CallSite's Receiver or Head, an ImportInfo's kind), a flag.
// 2: a Go file's imports hold its package clause; 3: call sites hold the names read and written as
// values (attributes, annotations, texts naming code, symbols, exceptions raised and caught) and
// getattr prefixes; 4: a C or C++ file's call sites after a macro call given a type name, once lost
// or misread, are read whole; 5: a site's receiver may be an element of what a call returns, Ruby's
// names keep their ? and !, and a name of a required module is imported.
inline constexpr int kStoredFactsFormat = 5;

}  // namespace larkspindle::parser
