// Frame encode and decode of a record reply (return code, record number,
// position flags, record image) of 1 to 4 KiB, in both byte orders.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "lib_common/commbuffer.h"

namespace {

// Writes one reply frame and times both directions of it. The encode benchmark calls this in its
// timed loop, while the decode benchmark calls it once beforehand to make the bytes it parses on
// every pass. The reads there have to follow the order and widths written here, because nothing in
// the calls names a field.
void EncodeReply(tCommBuffer& f, const std::vector<char>& record, msint recno) {
  f.Reset();
  f.WriteRet(0);
  f.WriteInt(recno);
  f.WriteByte(0);  // end
  f.WriteByte(0);  // beginning
  f.WriteByte(1);  // found
  f.WriteByte(0);  // deleted
  f.WriteInt(static_cast<msint>(record.size()));
  f.WriteBuffer(record.data(), static_cast<msint>(record.size()));
}

void BM_FrameEncode(benchmark::State& state) {
  std::vector<char> record(static_cast<size_t>(state.range(0)), 'r');
  tCommBuffer f;
  if (state.range(1)) f.InvertEndian();
  msint recno = 0;
  for (auto _ : state) {
    EncodeReply(f, record, ++recno);
    benchmark::DoNotOptimize(f.GetBuffer());
  }
  // The length of the last frame stands for all of them, as the record size is fixed within a run.
  state.SetBytesProcessed(state.iterations() * f.Length());
}

void BM_FrameDecode(benchmark::State& state) {
  std::vector<char> record(static_cast<size_t>(state.range(0)), 'r');
  tCommBuffer sender;
  if (state.range(1)) sender.InvertEndian();
  EncodeReply(sender, record, 42);
  const msint length = sender.Length();
  std::vector<char> wire(static_cast<const char*>(sender.GetBuffer()),
                         static_cast<const char*>(sender.GetBuffer()) + length);
  tCommBuffer rx;
  // Both ends switch together. With one side inverted, a four-byte length of 1024 (0x400) would
  // read as 262144 (0x40000) and ReadBuffer would be given that count.
  if (state.range(1)) rx.InvertEndian();
  std::vector<char> out(record.size());
  for (auto _ : state) {
    rx.Reset();
    // The copy goes straight into the buffer's storage, so the size has to be set by hand before
    // reading.
    std::memcpy(rx.InternalBuffer(0), wire.data(), wire.size());
    rx.SetBufferSize(length);
    benchmark::DoNotOptimize(rx.BytesToRead());
    msint16 ret;
    msint recno, size;
    msbyte eof, bof, found, deleted;
    rx.ReadInt16(ret);
    rx.ReadInt(recno);
    rx.ReadByte(eof);
    rx.ReadByte(bof);
    rx.ReadByte(found);
    rx.ReadByte(deleted);
    rx.ReadInt(size);
    rx.ReadBuffer(out.data(), size);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(recno);
  }
  state.SetBytesProcessed(state.iterations() * length);
}

}  // namespace

BENCHMARK(BM_FrameEncode)->ArgsProduct({{1024, 2048, 4096}, {0, 1}})->ArgNames({"bytes", "inverted"});
BENCHMARK(BM_FrameDecode)->ArgsProduct({{1024, 2048, 4096}, {0, 1}})->ArgNames({"bytes", "inverted"});
