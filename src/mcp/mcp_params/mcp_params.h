#pragma once

// The argument records of the assistants' tools declared in this module,
// their enumerations and the descriptor kit they are made of; the lenient
// coercion of arguments toward a record's schema, and the reading of a
// tool's argument text.

#include "mcp_params/arguments.h"
#include "mcp_params/assistant_params.h"
#include "mcp_params/coerce.h"
#include "mcp_params/deck_params.h"
#include "mcp_params/fx_params.h"
#include "mcp_params/library_params.h"
#include "mcp_params/prep_params.h"
#include "mcp_params/record_reader.h"
