// The router: picks the handler of a request by its type and function code.
#pragma once

#include "rassrd/core/request.h"

// A handler fills *out with a response from m32allc, or leaves it null.
using Handler = void (*)(const Request& request, u8** out);

struct Route {
  u16 function;
  Handler handler;
};

struct RouteTable {
  Handler chunk;  // every type-3 request, whatever its function; null: none built
  const Route* routes;
  u32 count;
};

// The module's table.
const RouteTable& ModuleRoutes();

// Routes request by table: type 3 to the chunk handler, else by function code; a function
// outside the table gets no response. *out must be null on entry.
void DispatchWith(const RouteTable& table, const Request& request, u8** out);
void DispatchRequest(const Request& request, u8** out);
