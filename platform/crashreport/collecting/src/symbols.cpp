// What naming and unwinding share on every platform: the names of a
// report's addresses, looked up once, and the frames' text.
#include "crashreport/symbols.h"

#include <cinttypes>
#include <cstdio>

namespace crashreport {

TFrame TSymbolizer::Name(std::uint64_t pc) {
  // Threads share most of their frames (the event loop, the thread start).
  auto known = FNames.find(pc);
  // Lookups are cached by pc, so a repeated address is resolved by NameOnce only the first time;
  // the stored frame is returned as is.
  if (known != FNames.end()) return known->second;
  TFrame frame = NameOnce(pc);
  FNames.emplace(pc, frame);
  return frame;
}

std::vector<TFrame> TSymbolizer::Symbolize(std::span<const std::uint64_t> pcs, std::uint64_t exactPc) {
  std::vector<TFrame> frames;
  frames.reserve(pcs.size());
  // Addresses other than exactPc (and 0) are return addresses, so they are named one byte back,
  // inside the call: 0x1005 is looked up as 0x1004.
  for (std::uint64_t pc : pcs) frames.push_back(Name(pc == exactPc || pc == 0 ? pc : pc - 1));
  return frames;
}

std::vector<TFrame> Symbolize(int pid, std::span<const std::uint64_t> pcs, std::uint64_t exactPc) {
  // A fresh symbolizer per call, so its name cache lasts only for this list.
  TSymbolizer symbolizer(pid, kNoProcessMemory);
  return symbolizer.Symbolize(pcs, exactPc);
}

std::string FormatFrames(const std::vector<TFrame>& frames, const TFrameStyle& style) {
  std::string out;
  char text[64];
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const TFrame& f = frames[i];
    std::snprintf(text, sizeof text, " #%-2zu 0x%016" PRIx64 "  ", i, f.Pc);
    out += text;
    out += f.Module.empty() ? "?" : f.Module;
    if (style.RelativeAddresses && !f.Module.empty()) {
      // Relative to the module's start, e.g. Pc 0x401234 with ModuleStart 0x400000 prints
      // "+0x1234".
      std::snprintf(text, sizeof text, "+0x%" PRIx64, f.Pc - f.ModuleStart);
      out += text;
    }
    out += "  ";
    if (f.Function.empty()) {
      out += "??";
    } else {
      out += f.Function;
      if (style.RelativeAddresses) {
        std::snprintf(text, sizeof text, "+0x%" PRIx64, f.Offset);
        out += text;
      }
    }
    if (!f.File.empty()) {
      out += "  " + f.File + ":" + std::to_string(f.Line);
      if (style.RelativeLines && f.FunctionLine > 0 && f.Line >= f.FunctionLine)
        out += " [+" + std::to_string(f.Line - f.FunctionLine) + "]";
    }
    out += '\n';
  }
  return out;
}

}  // namespace crashreport
