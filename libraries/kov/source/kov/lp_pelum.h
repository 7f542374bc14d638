// Length-prefixed framing layer: every write becomes one frame, every frame
// that arrives (however the reads split it) reaches the context as one read
// of exactly its payload. Frame: one byte n (1, 2, 4 or 8), the payload
// length in n bytes, most significant first, then the payload.
#pragma once

#include <cstdint>

#include "libraries/kov/source/kov/lp_buffer.h"
#include "libraries/kov/source/kov/lp_stack.h"

class LP_PELUM : public Logical_Protocol {
 public:
  static constexpr uint64_t READ_SIZE = 20480;
  // Largest payload a peer may announce; beyond it the connection ends as for an invalid length.
  static void setMaxFrameSize(uint64_t bytes);
  static uint64_t maxFrameSize();

  explicit LP_PELUM(LP_Interface* lpi);
  ~LP_PELUM() override;

  Protocol_Type_e protocolType() override { return LPT_PELUM; }
  Protocol_Type_e subProtocolType() override { return LPT_PELUM; }
  void clearState() override {}
  bool haveLeftOverData() override { return m_leftOverData->length > 0; }
  const char* name() override { return "pelum"; }
  uint64_t estimatedReadSize(uint64_t size) override { return size > READ_SIZE ? size : READ_SIZE; }
  Pelum::Context_Evaluate_e evaluate(Message_t* m) override;
  int encode(const char* data, uint64_t size) override;
  const char* encodedData() override { return m_encoded->data; }
  uint64_t encodedDataLength() override { return m_encoded->length; }
  void close() override { m_phase = 0; }

 private:
  Pelum::Context_Evaluate_e onRecv(Message_t* m);
  Pelum::Context_Evaluate_e refuse(Message_t* m, int64_t width, uint64_t messageLength);

  KOV_WS_BUFFER* m_encoded;
  KOV_WS_BUFFER* m_decoded = nullptr;
  KOV_WS_BUFFER* m_leftOverData;
  int64_t m_dataLength = 0;
  bool m_inFrame = false;  // a header was parsed and its payload is being collected
};
