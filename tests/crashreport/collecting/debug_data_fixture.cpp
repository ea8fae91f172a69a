// A program of a few functions whose lines debug_data_test knows: it finds
// each function's definition by the text after "// def:" on its line. Built
// with -g and given its debug data (crashreport_embed_debug_data); the test
// strips a copy. The functions stay out of line and unchanged (noipa), so
// that each is one symbol of its own name.
#include <cstdio>
#include <cstdlib>

namespace fixture {

class TCounter {
 public:
  explicit TCounter(int start) : FValue(start) {}
  int Step(int by);

 private:
  int FValue;
};

[[gnu::noipa]] int TCounter::Step(int by) {  // def: TCounter::Step
  FValue += by * 3;
  return FValue;
}

}  // namespace fixture

// Always inlined into Outer: its lines show inside Outer's range.
[[gnu::always_inline]] inline int Twice(int v) {
  return v * 2 + std::rand() % 7;  // line: Twice body
}

[[gnu::noipa]] int Outer(int v) {  // def: Outer
  int a = Twice(v);
  int b = Twice(a + 1);
  return a ^ b;
}

[[gnu::noipa]] static int Hidden(int v) {  // def: Hidden
  if (v > 3) return v - 1;
  return v + std::rand() % 5;
}

extern "C" [[gnu::noipa]] int PlainC(int v) {  // def: PlainC
  return v * v - 1;
}

int Foreign(int v);  // in debug_data_fixture_foreign.cpp

int main(int argc, char**) {  // def: main
  fixture::TCounter counter(argc);
  int sum = counter.Step(argc) + Outer(argc) + Hidden(argc) + PlainC(argc) + Foreign(argc);
  std::printf("%d\n", sum);
  return 0;
}
