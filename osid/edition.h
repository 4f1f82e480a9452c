// Edition suffixes appended to the NT product name. Each begins with its own blank.
#pragma once

#include <string>

#include "osid/os_facts.h"

// NT 4 and 5: from the product type and three suite bits.
std::string Nt45EditionSuffix(const OsFacts& facts);

// NT 6 and later: from what GetProductInfo reported.
std::string Nt6EditionSuffix(const EditionQuery& query);
