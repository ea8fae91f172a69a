// A compile unit that debug_data_fixture links as if its source lay outside
// the project (its debug information names /opt/elsewhere): the debug data
// must leave it out, as it leaves out libraries' code.
#include <cstdlib>

[[gnu::noipa]] int Foreign(int v) {  // def: Foreign
  return v + std::rand() % 11;
}
