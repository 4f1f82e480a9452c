// The replacement of the global operator new and delete in program_operator_new.cpp. It
// governs the whole Windows test program: GoogleTest, every test and the code under test
// allocate through it, so a test can make any allocation fail as when memory runs out.
#pragma once

// While true, every operator new of the program throws std::bad_alloc.
extern bool g_failAllocations;
