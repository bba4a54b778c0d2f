// `analyze`: one analysis (or all seven) over the index, printed as a text listing or as JSON.
#pragma once

#include <string>

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"
#include "core/analysis/findings.hpp"
#include "core/database/database.hpp"

namespace larkspindle::cli::commands::analyze {

// The analysis a --kind value runs, and the minimum severity the analysis itself is given.
struct KindPlan {
  analysis::AnalysisType type;
  analysis::Severity minimum;
};
KindPlan plan_for(AnalysisKind kind, Severity severity);

analysis::Severity to_analysis(Severity severity);

// The first line counts every finding of `results`; one line follows per finding at or above
// `minimum`.
std::string listing_text(const analysis::AnalysisResults& results, analysis::Severity minimum);

CliResult<void> execute(const Analyze& args, const db::Database& database);

}  // namespace larkspindle::cli::commands::analyze
