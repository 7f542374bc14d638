// The frame layer of every service connection (data, lock, numbering,
// monitor): one reader that assembles a whole request frame from the socket,
// one writer that sends a whole reply frame. A frame starts with its int32
// length, the length included (tCommBuffer::BytesToRead).
//
// The wait rule. Every wait is cut into slices of kFrameSliceSeconds. After a
// slice that brought nothing the reader first checks that the peer is still
// connected, then asks the connection's tFrameWait whether to go on, so a
// kill or a shutdown ends any wait within one slice. Before a frame's first
// byte the reader waits as long as the callback lets it; inside a frame a
// peer silent for kFramePieceSlices slices in a row is given up.
//
// System calls: each receive is one read of at most `piece` bytes. On a
// plain blocking socket the first read of a frame waits by itself, bounded
// to a slice (tSockConn::BoundReads); on others a wait is one poll per slice
// and the first read follows the poll that said the socket is readable.
// Later pieces are read at once (MSG_DONTWAIT) and polled for only when
// nothing is there yet. A frame that comes in one piece costs one read (a
// poll and a read under TLS), its reply one send.
//
// The reader logs nothing: each service writes its own lines from the result.
#pragma once

class tSockConn;
class tCommBuffer;

constexpr long kFrameSliceSeconds = 1;
constexpr int kFramePieceSlices = 10;

// The one callback type of the layer, called by the reader on its own thread
// after each slice that brought no data. `inFrame` says whether the first
// bytes of a frame are already in. Returns true to wait one more slice,
// false to give up (the reader then answers eFrameStatus::Stopped). It may do
// the connection's idle work, but must not touch the socket or the buffer.
using tFrameWait = bool (*)(void* ctx, bool inFrame);

enum class eFrameStatus {
  Ok,         // the whole frame is in the buffer, nothing beyond it
  Gone,       // the peer was found disconnected after a slice
  Stopped,    // the callback gave up
  Closed,     // a receive returned `last` (0: the peer closed, below 0: an error)
  TimedOut,   // inside a frame, silent for kFramePieceSlices slices
  BadLength,  // the length field is below 4 or beyond the frame limit
};

struct tFrameRead {
  eFrameStatus status = eFrameStatus::Ok;
  bool inFrame = false;   // the result came after the frame's first bytes
  int received = 0;       // bytes in so far
  long long missing = 0;  // bytes still awaited when a piece failed
  int last = 0;           // the last receive's result
};

// Reads one frame into `buf` (reset first), in receives of at most `piece`
// bytes. `ready` says the caller has just seen the socket readable, so the
// first receive needs no wait. Bytes beyond the announced length belong to no
// request and are dropped.
tFrameRead ReceiveFrame(tSockConn& conn, tCommBuffer& buf, unsigned piece, tFrameWait wait, void* ctx,
                        bool ready = false);

// Sends the whole frame in `buf`; false when fewer bytes went out (how many
// did, in `sent` when given).
bool SendFrame(tSockConn& conn, tCommBuffer& buf, int* sent = nullptr);

// ReceiveFrame with the lines of a service that knows two ends: `gone` when
// the peer vanished while no frame was coming, `failed` when a receive broke
// or a frame stopped coming (both formats take the thread id). A stop asked
// by the callback before a frame, or a bad length, logs nothing. True when
// the frame is in.
bool ReceiveFrameLogged(tSockConn& conn, tCommBuffer& buf, long threadId, const char* gone, const char* failed,
                        tFrameWait wait, void* ctx);
