// The global operator new and delete of the whole Windows test program, replaced so that a
// test can make allocations fail (program_operator_new.h). Linking this file into a test
// program replaces them for everything in it, not only for the test that asks.
#include "tests/win/program_operator_new.h"

#include <cstdlib>
#include <new>

bool g_failAllocations = false;

void* operator new(std::size_t size) {
  void* memory = g_failAllocations ? nullptr : std::malloc(size > 0 ? size : 1);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
// They free what the operator new above took from malloc; GCC flags the pair once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
