// One-way shared-memory channel between two processes. The owner (always
// the receiving side) creates the area "SM_<name>" and the semaphores
// "<name>_SIMPLEX_RCV" and "<name>_SIMPLEX_SND"; the sender opens them.
// The receiver posts the send semaphore to permit one block, the sender
// writes it and posts the receive semaphore. Area: a 20-byte header (type,
// size, sequence, native order, no gaps) followed by the data; later blocks
// of a split message are written from offset 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "libraries/kov/source/kov/atomic_value.h"
#include "libraries/kov/source/kov/ipc_lock.h"

class Message_t;
typedef uint64_t size_sh;

namespace IPC {
enum MESSAGE_TYPE : int32_t {
  CONNECTION_REQUEST = 0,
  CONNECTION_ERROR = 1,
  CONNECTION_ACCEPTED = 2,
  DATA_DISPATCH = 3,
  CLOSE_REQUEST = 4
};
enum CONNECTION_TYPE : int32_t { LISTENER = 0, DISPACH = 1 };
enum CONNECTION_STATE : int32_t { IDLE = 0, SENDING = 1, RECEIVING = 2 };
enum CONNECTION_STATUS : int32_t {
  BINDING = 0,
  ACCEPTING = 1,
  CONNECTING = 2,
  OPENING = 3,
  OPENNED = 4,
  SHUTTING_DOWN = 5,
  CLOSING = 6,
  CLOSED = 7
};
const char* STR_CONNECTION_STATUS(int status);

#pragma pack(push, 1)
struct MESSAGE_HEADER {
  int32_t type;
  uint64_t size;
  uint64_t sequence;
};
#pragma pack(pop)
static_assert(sizeof(MESSAGE_HEADER) == 20, "shared header layout");
}  // namespace IPC

class IpcSimplex : public IpcSharedMemory {
 public:
  static constexpr size_sh HEADER_SIZE = sizeof(IPC::MESSAGE_HEADER);
  // Bounds of what a channel and a peer's message may take.
  static constexpr size_sh MAX_CHANNEL_SIZE = 64ull << 20;
  static void setMaxMessageSize(size_sh bytes);
  static size_sh maxMessageSize();

  class NEW_IO {
   public:
    NEW_IO(ExecutionInfo* ei, IpcSimplex* s, IPC::CONNECTION_STATE state);
    virtual ~NEW_IO();
    NEW_IO(const NEW_IO&) = delete;
    NEW_IO& operator=(const NEW_IO&) = delete;
    IpcTryLocker* tryLocker;
    ExecutionInfo* exInfo;
    IpcSimplex* simplex;
  };

  IpcSimplex();
  ~IpcSimplex() override;

  bool open(ExecutionInfo* ei, bool ownership, const char* name, size_sh size, bool useFile,
            IPC::CONNECTION_TYPE type);
  bool send(ExecutionInfo* ei, const void* data, size_sh size, TIMEOUT timeOut, IPC::MESSAGE_TYPE type);
  // size: on entry the capacity of data (0: at least the channel size), on return the length received.
  bool receive(ExecutionInfo* ei, void* data, size_sh& size, TIMEOUT timeOut);
  bool send(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut);
  bool receive(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut);
  void shutDown(ExecutionInfo* ei, bool onOpen);
  void close(ExecutionInfo* ei);
  IPC::CONNECTION_STATUS status() const { return m_status.getValue(); }
  const IPC::MESSAGE_HEADER& header() const { return m_header; }
  uint64_t sequence() const { return m_sequence; }
  size_sh size() const { return m_size; }
  // The peer that owns this channel's area has ended (only for the sending side).
  bool ownerGone() { return !ownerAlive(); }

 private:
  void closeConnection(ExecutionInfo* ei, bool onOpen);
  bool verifyPeerSending(ExecutionInfo* ei);
  // The blocks of one message; sent: what the receiver was handed before a failure.
  bool sendBlocks(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut, size_sh& sent);
  // begun: a message's header was taken, so the channel is out of step if it fails.
  bool receiveBlocks(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut, bool& begun);
  // A transfer that failed with part of a message handed over: the two ends
  // are out of step for good.
  void shutDownOutOfStep();
  // The receiver's side of one block: leave for the sender, then the wait for it.
  bool allowBlock(ExecutionInfo* ei);
  IPCLOCK_RESULT waitBlock(ExecutionInfo* ei, TIMEOUT timeOut);
  // After a wait that ended well: whether it brought the sender's block, or
  // only a closing's wake-up.
  bool wokenByBlock(ExecutionInfo* ei);
  // A closing's wake-up of the waiting receive; at most one is outstanding.
  void wakeReceiver(ExecutionInfo* ei);

  bool m_ownership;
  IPC::CONNECTION_TYPE m_conectionType;
  uint64_t m_sequence;
  size_sh m_size;
  size_sh m_messageSize;
  IpcLockRW m_closeLock;
  std::atomic<IPC::CONNECTION_STATE> m_state;
  bool m_sendAllowed = false;  // the receiver's leave for one block is still standing
  // A closing's post of the receive semaphore not yet told apart from the
  // sender's: the two are counted in one semaphore. Written under
  // m_wakeLock, set before the post, so a receive that reads 0 took the
  // sender's post and needs no lock.
  std::mutex m_wakeLock;
  std::atomic<int> m_closeWakes{0};
  IpcLockRW m_ioLock;
  bool m_ioLockHeld;
  IpcSemaphore m_recvSem;
  IpcSemaphore m_sendSem;
  IpcSemaphore m_confSem;
  IPC::MESSAGE_HEADER m_header;
  kov::__Atomic_Value_t<IPC::CONNECTION_STATUS> m_status;
};
