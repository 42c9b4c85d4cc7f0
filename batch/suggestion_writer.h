#pragma once

#include "result_writer.h"

namespace batch {

// The output of --suggest-limit in each format: per picture its file (with
// --pages, its page), the rule, the region and the limit Otsu's method
// suggests (empty, or null in json, for a picture of one colour).
std::unique_ptr<ResultWriter> makeSuggestionWriter(OutputFormat format, const RunDescription& run);

} // namespace batch
