/*
 * Carries messages in one direction through a shared memory area, one block at a time. The
 * receiver posts the send semaphore to give leave for a block; the sender takes that leave, writes
 * the block and posts the receive semaphore, on which the receiver waits. Both sides count
 * messages in m_sequence, which has to agree. Each transfer holds the IO lock through NEW_IO, and
 * closing must win that lock before it frees the semaphores and the area. Longer messages are cut
 * into blocks, and a failure in the middle of one shuts the channel down.
 */
#include "libraries/kov/source/kov/ipc_simplex.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "libraries/kov/source/kov/message.h"
#include "libraries/kov/source/kov/os.h"

#define COM(ei, ret, ...) IPC_LOG((ei), false, CON_COD_ERR_COM, (ret), __VA_ARGS__)

namespace {
// 256 shifted by 20 bits is 268,435,456 bytes. The limit is shared by all channels of the process,
// and being atomic it may be changed while transfers run.
std::atomic<size_sh> g_maxMessageSize{256ull << 20};
}

const char* IPC::STR_CONNECTION_STATUS(int status) {
  switch (status) {
    case BINDING: return "binding";
    case ACCEPTING: return "accepting";
    case CONNECTING: return "connecting";
    case OPENING: return "oppening";
    case OPENNED: return "openned";
    case SHUTTING_DOWN: return "shuting down";
    case CLOSING: return "closing";
    case CLOSED: return "closed";
    default: return "unknown status";
  }
}

// A change applies from the next message header that receiveBlocks checks; sending does not look
// at it.
void IpcSimplex::setMaxMessageSize(size_sh bytes) { g_maxMessageSize = bytes; }
size_sh IpcSimplex::maxMessageSize() { return g_maxMessageSize; }

// Marks the channel as busy for the life of one transfer. It tries the lock and does not wait, so
// a second transfer on the same object fails at once. Users must test simplex, which stays null
// when the lock was not won.
IpcSimplex::NEW_IO::NEW_IO(ExecutionInfo* ei, IpcSimplex* s, IPC::CONNECTION_STATE state)
    : tryLocker(new IpcTryLocker(ei, &s->m_ioLock)), exInfo(ei), simplex(nullptr) {
  if (tryLocker->ilr != IPC_LOCK_OK) {
    COM(ei, 78999, "error waiting IO locker");
    return;
  }
  simplex = s;
  // Set after the lock is held, so it describes the transfer in progress. closeConnection reads it
  // to choose which semaphore to post.
  s->m_state = state;
}

IpcSimplex::NEW_IO::~NEW_IO() {
  // Goes back to idle while the lock is still held; after the release it could overwrite the state
  // of the next transfer.
  if (simplex) simplex->m_state = IPC::IDLE;
  delete tryLocker;
}

IpcSimplex::IpcSimplex()
    : m_ownership(false),
      m_conectionType(IPC::DISPACH),
      m_sequence(0),
      m_size(0),
      m_messageSize(0),
      m_state(IPC::IDLE),
      m_ioLockHeld(false),
      m_header{},
      m_status(IPC::CLOSED) {}

IpcSimplex::~IpcSimplex() {
  ExecutionInfo ei;
  // Waits, unlike close and shutDown, so a closing that runs in another thread is finished before
  // the members go away.
  m_closeLock.lock(&ei, IPC_INFINITE);
  if (m_status.getValue() != IPC::CLOSED) {
    COM(&ei, 78100, "IpcSimplex destructor, the connection %s is shutting down", name());
    m_status = IPC::SHUTTING_DOWN;
    closeConnection(&ei, false);
  }
  m_closeLock.unlock(&ei);
  // closeConnection keeps the IO lock when it is done, so it is given back here, before the lock
  // is destroyed.
  if (m_ioLockHeld) {
    m_ioLockHeld = false;
    m_ioLock.unlock(&ei);
  }
}

bool IpcSimplex::open(ExecutionInfo* ei, bool ownership, const char* chName, size_sh size, bool useFile,
                      IPC::CONNECTION_TYPE type) {
  if (m_status.getValue() != IPC::CLOSED) {
    COM(ei, 78101, "open error, the connection %s isn't closed", name());
    return false;
  }
  // A channel must carry at least one data byte after the header, and no peer may ask for more than the cap.
  if (size <= HEADER_SIZE || size > MAX_CHANNEL_SIZE) {
    COM(ei, 78103, "open error, the channel size %llu of connection %s must be above %llu and at most %llu",
        static_cast<unsigned long long>(size), chName ? chName : "", static_cast<unsigned long long>(HEADER_SIZE),
        static_cast<unsigned long long>(MAX_CHANNEL_SIZE));
    return false;
  }
  m_ownership = ownership;
  m_conectionType = type;
  m_sequence = 0;
  {
    std::lock_guard<std::mutex> g(m_wakeLock);
    // A wake left over from an earlier closing would make the first receive look as if it had been
    // ended.
    m_closeWakes.store(0);
  }
  m_status = IPC::OPENING;
  m_size = size;
  // The area is larger than the channel size by one header, so the single-block send can carry
  // size bytes of data behind its header.
  m_messageSize = size + HEADER_SIZE;
  const char* verb = ownership ? "creating" : "opening";
  // A name the area refuses is refused by it, before anything is made.
  const bool areaNameFits = chName && *chName && strnlen(chName, MAX_NAME + 1) <= MAX_NAME;
  const std::string base(chName ? chName : "");
  // The suffixes have 12 characters and a semaphore name may have 244, so the base name can have
  // 232 at most even though the area would take more.
  const std::string rcv = base + "_SIMPLEX_RCV", snd = base + "_SIMPLEX_SND";
  // The owner makes the semaphores before the area, which is what peers look for:
  // a peer that finds the area finds them too.
  auto semaphores = [&]() {
    // Both semaphores start at 0: nothing can be sent until the receiver has given leave, and
    // nothing can be received until a block is written.
    bool ok = ownership ? m_recvSem.create(ei, rcv.c_str(), 0, true) : m_recvSem.open(ei, rcv.c_str(), true);
    if (!ok) {
      COM(ei, 78104, "error, %s receive semaphore for connection %s", verb, chName);
      return false;
    }
    ok = ownership ? m_sendSem.create(ei, snd.c_str(), 0, true) : m_sendSem.open(ei, snd.c_str(), true);
    if (!ok) COM(ei, 78105, "error, %s send semaphore for connection %s", verb, chName);
    return ok;
  };
  if (ownership && areaNameFits && !semaphores()) {
    // The status is still opening, so shutDown goes through and releases the semaphore that may
    // have been made.
    shutDown(ei, false);
    return false;
  }
  // The area's failure leaves the channel opening: the caller's shutdown removes the semaphores too.
  if (!IpcSharedMemory::open(ei, ownership, useFile, chName, m_messageSize)) {
    COM(ei, 78102, "error, %s connection %s", verb, chName ? chName : "");
    return false;
  }
  // A peer opens the area first, because its presence tells that the owner has finished the
  // semaphores.
  if (!ownership && !semaphores()) {
    shutDown(ei, false);
    return false;
  }
  m_status = IPC::OPENNED;
  return true;
}

// Sends one message that must fit into a single block. It requires only that the channel is not
// closing, so it also works before the channel counts as open.
bool IpcSimplex::send(ExecutionInfo* ei, const void* data, size_sh size, TIMEOUT timeOut, IPC::MESSAGE_TYPE type) {
  NEW_IO io(ei, this, IPC::SENDING);
  if (!io.simplex) {
    COM(ei, 78110, "send error waiting IO locker on connection %s", name());
    return false;
  }
  // Checked before waiting, so a message that is too large does not use up the receiver's leave.
  if (size > m_size) {
    COM(ei, 78115, "error sending message data on connection %s", name());
    return false;
  }
  IPCLOCK_RESULT r = m_sendSem.lock(ei, timeOut);
  if (r == IPC_LOCK_TIMEOUT) {
    COM(ei, 78111, "send exited by time out on connection %s", name());
    return false;
  }
  if (r != IPC_LOCK_OK) {
    COM(ei, 78112, "send error locking send semaphore on connection %s", name());
    return false;
  }
  // The wait may have been ended by closeConnection, which posts this semaphore to free a blocked
  // sender; the status tells that apart from a real leave.
  if (m_status.getValue() >= IPC::SHUTTING_DOWN) {
    COM(ei, 78113, "send error, the connection %s is %s", name(), IPC::STR_CONNECTION_STATUS(m_status.getValue()));
    return false;
  }
  m_header.sequence = m_sequence;
  m_header.type = type;
  m_header.size = size;
  // A connection request does not use up a number, and receive skips the count for it too, so
  // repeated requests leave both sides in step.
  if (type != IPC::CONNECTION_REQUEST) ++m_sequence;
  if (!write(ei, &m_header, 0, HEADER_SIZE)) {
    COM(ei, 78114, "error sending message header on connection %s", name());
    return false;
  }
  if (size > 0 && !write(ei, data, HEADER_SIZE, size)) {
    COM(ei, 78115, "error sending message data on connection %s", name());
    return false;
  }
  // Must follow both writes: once this is posted the receiver may read the area.
  if (!m_recvSem.unlock(ei)) {
    COM(ei, 78115, "error releasing receive semaphore on connection %s", name());
    return false;
  }
  return true;
}

// Takes one single-block message. On entry size is the room in data, with 0 meaning that no room
// was stated; on success it is the length received.
bool IpcSimplex::receive(ExecutionInfo* ei, void* data, size_sh& size, TIMEOUT timeOut) {
  NEW_IO io(ei, this, IPC::RECEIVING);
  if (!io.simplex) {
    COM(ei, 78120, "receive error waiting IO locker on connection %s", name());
    return false;
  }
  if (!allowBlock(ei)) {
    COM(ei, 78121, "error releasing send semaphore on connection %s", name());
    return false;
  }
  IPCLOCK_RESULT r = waitBlock(ei, timeOut);
  if (r == IPC_LOCK_TIMEOUT) {
    COM(ei, 78122, "receive exited by time out on connection %s", name());
    return false;
  }
  if (r != IPC_LOCK_OK) {
    COM(ei, 78123, "error locking receive semaphore on connection %s", name());
    return false;
  }
  // Woken by a closing: the area holds the last message, not a new one.
  if (!wokenByBlock(ei)) {
    COM(ei, 78128, "receive error, the connection %s is %s", name(), IPC::STR_CONNECTION_STATUS(m_status.getValue()));
    return false;
  }
  if (!read(ei, &m_header, 0, HEADER_SIZE)) {
    COM(ei, 78124, "error reading message header on connection %s", name());
    return false;
  }
  // size holds the caller's buffer capacity; a peer never writes past it.
  if (m_header.size > m_size || (size != 0 && m_header.size > size)) {
    COM(ei, 78125, "receive error, the size is greater the reserved area on connection %s", name());
    return false;
  }
  size = m_header.size;
  if (m_header.type != IPC::CONNECTION_REQUEST) {
    if (m_header.sequence != m_sequence) {
      COM(ei, 78126, "error reading message data on connection %s, the sequence mismatch, informed %lu, expected %lu",
          name(), static_cast<unsigned long>(m_header.sequence), static_cast<unsigned long>(m_sequence));
      return false;
    }
    ++m_sequence;
  }
  // A message without data is complete with its header, and data is not touched.
  if (size == 0) return true;
  if (!read(ei, data, HEADER_SIZE, size)) {
    COM(ei, 78127, "error reading message data on connection %s", name());
    return false;
  }
  return true;
}

bool IpcSimplex::send(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut) {
  if (m_status.getValue() != IPC::OPENNED) {
    COM(ei, 78130, "send error, the connection %s is %s", name(), IPC::STR_CONNECTION_STATUS(m_status.getValue()));
    return false;
  }
  size_sh sent = 0;
  bool ok = sendBlocks(ei, msg, timeOut, sent);
  // The receiver holds the first blocks and would take whatever is written
  // next as the rest of this message.
  if (!ok && sent > 0) shutDownOutOfStep();
  return ok;
}

bool IpcSimplex::sendBlocks(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut, size_sh& sent) {
  NEW_IO io(ei, this, IPC::SENDING);
  if (!io.simplex) {
    COM(ei, 78131, "send error waiting IO locker on connection %s", name());
    return false;
  }
  size_sh left = msg->data_size;
  // A message with no data skips the loop: it sends nothing, not even a header, and returns true.
  while (left > 0) {
    IPCLOCK_RESULT r = m_sendSem.lock(ei, timeOut);
    if (r == IPC_LOCK_TIMEOUT) {
      COM(ei, 78132, "send timeout on connection %s", name());
      return false;
    }
    if (r != IPC_LOCK_OK) {
      COM(ei, 78133, "send error when locking send semaphore on connection %s", name());
      return false;
    }
    if (m_status.getValue() != IPC::OPENNED) {
      COM(ei, 78134, "send error, the connection %s is %s", name(), IPC::STR_CONNECTION_STATUS(m_status.getValue()));
      return false;
    }
    size_sh block, offset;
    if (sent == 0) {
      m_header.type = IPC::DATA_DISPATCH;
      // The header carries the length of the whole message, not of this block, so the receiver
      // knows how many blocks to expect.
      m_header.size = left;
      m_header.sequence = m_sequence++;
      if (!write(ei, &m_header, 0, HEADER_SIZE)) {
        COM(ei, 78135, "error sending message header on connection %s", name());
        return false;
      }
      // The first block shares m_size with the header and later ones use it in full. If the header
      // took 24 bytes and m_size were 100, a message of 250 would go as 76, 100 and 74 bytes.
      block = left < m_size - HEADER_SIZE ? left : m_size - HEADER_SIZE;
      offset = HEADER_SIZE;
    } else {
      block = left < m_size ? left : m_size;
      // Later blocks have no header and start at the beginning of the area, over the old one. The
      // receiver has read it by then, or it would not have given leave.
      offset = 0;
    }
    if (!write(ei, msg->data + sent, offset, block)) {
      COM(ei, 78136, "error sending message data on connection %s", name());
      return false;
    }
    if (!m_recvSem.unlock(ei)) {
      COM(ei, 78137, "send error releasing remote receive permission semaphore on connection %s", name());
      return false;
    }
    // Counted only once the block is handed over. The caller takes a failure with sent above 0 as
    // a message cut in the middle.
    sent += block;
    left -= block;
  }
  msg->NumberOfBytesTransferred = sent;
  msg->IoResult = 0;
  return true;
}

bool IpcSimplex::receive(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut) {
  // A receive ended by a closing, even mid-message, has received nothing.
  msg->NumberOfBytesTransferred = 0;
  // A channel that is not open gives true with 0 bytes, the same answer as a receive ended by a
  // closing. The caller has to look at the byte count.
  if (m_status.getValue() != IPC::OPENNED) return true;
  bool begun = false;
  bool ok = receiveBlocks(ei, msg, timeOut, begun);
  // The sender goes on with the rest of a message taken in part: read as the
  // next message's header and data, it would be delivered as one.
  if (!ok && begun) shutDownOutOfStep();
  return ok;
}

void IpcSimplex::shutDownOutOfStep() {
  // The channel carries nothing more. The closing logs on its own record, so
  // the caller's keeps the cause of the failed transfer.
  ExecutionInfo closing;
  shutDown(&closing, false);
}

bool IpcSimplex::receiveBlocks(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut, bool& begun) {
  NEW_IO io(ei, this, IPC::RECEIVING);
  if (!io.simplex) {
    COM(ei, 78141, "receive error waiting IO locker on connection %s", name());
    return false;
  }
  // The length is unknown until the header is read, so total starts at 1 just to let the loop
  // begin.
  size_sh received = 0, total = 1, left = 0;
  while (received < total) {
    if (!allowBlock(ei)) {
      COM(ei, 78142, "receive, error releasing remote send permission semaphore on connection %s", name());
      return false;
    }
    IPCLOCK_RESULT r = waitBlock(ei, timeOut);
    if (r == IPC_LOCK_TIMEOUT) {
      COM(ei, 78143, "receive time out on connection %s", name());
      return false;
    }
    if (r != IPC_LOCK_OK) {
      COM(ei, 78144, "receive, error locking receive semaphore on connection %s", name());
      return false;
    }
    // Only a closing's own wake ends the receive: a block the peer handed
    // over before it closed is still taken, and a message taken whole stands.
    if (!wokenByBlock(ei)) return true;
    size_sh block, offset;
    if (received == 0) {
      if (!read(ei, &m_header, 0, HEADER_SIZE)) {
        COM(ei, 78146, "receive error, reading message header on connection %s", name());
        return false;
      }
      // A different number means a message was lost or repeated. begun is still false here, so
      // this failure alone does not shut the channel down.
      if (m_header.sequence != m_sequence) {
        COM(ei, 78147,
            "error reading message data on connection %s, the sequence mismatch, informed %lu, expected %lu", name(),
            static_cast<unsigned long>(m_header.sequence), static_cast<unsigned long>(m_sequence));
        return false;
      }
      ++m_sequence;
      // Set before the size is checked, so a message refused as too long also closes the channel;
      // its remaining blocks could not be told from a new message.
      begun = true;
      // The size comes from the peer: it is reserved at once, so it is bounded first.
      if (m_header.size > maxMessageSize()) {
        COM(ei, 78149, "receive error, the message size %llu is greater than %llu on connection %s",
            static_cast<unsigned long long>(m_header.size), static_cast<unsigned long long>(maxMessageSize()), name());
        return false;
      }
      total = left = m_header.size;
      if (total == 0) break;
      msg->allocData(total);
      // Has to cut exactly as sendBlocks does. The split depends on m_size, which is not sent
      // along, so both sides must open the channel with the same size.
      block = left < m_size - HEADER_SIZE ? left : m_size - HEADER_SIZE;
      offset = HEADER_SIZE;
    } else {
      block = left < m_size ? left : m_size;
      offset = 0;
    }
    if (!read(ei, msg->data + received, offset, block)) {
      COM(ei, 78148, "receive error, reading message data on connection %s", name());
      return false;
    }
    received += block;
    left -= block;
  }
  msg->NumberOfBytesTransferred = received;
  return true;
}

// Ends the channel because of a failure or a broken opening. If another thread is closing already,
// or has closed, it returns at once without waiting for the end.
void IpcSimplex::shutDown(ExecutionInfo* ei, bool onOpen) {
  IpcTryLocker l(ei, &m_closeLock);
  if (l.ilr != IPC_LOCK_OK || m_status.getValue() >= IPC::SHUTTING_DOWN) return;
  COM(ei, 78198, "shutdown, the connection %s is %s", name(), IPC::STR_CONNECTION_STATUS(m_status.getValue()));
  m_status = IPC::SHUTTING_DOWN;
  closeConnection(ei, onOpen);
}

void IpcSimplex::close(ExecutionInfo* ei) {
  IpcTryLocker l(ei, &m_closeLock);
  if (l.ilr != IPC_LOCK_OK || m_status.getValue() >= IPC::SHUTTING_DOWN) return;
  // Only an open channel closes in the orderly way. Any other status goes down as a shutdown,
  // which closeConnection logs.
  m_status = m_status.getValue() == IPC::OPENNED ? IPC::CLOSING : IPC::SHUTTING_DOWN;
  closeConnection(ei, false);
}

// Expects m_closeLock to be held and the status to be a closing one. Frees a transfer that is
// blocked, wins the IO lock and then releases the semaphores and the area.
void IpcSimplex::closeConnection(ExecutionInfo* ei, bool onOpen) {
  if (m_status.getValue() != IPC::CLOSING)
    COM(ei, 78180, "shutdown in progress, the connection %s is %s", name(),
        IPC::STR_CONNECTION_STATUS(m_status.getValue()));
  IPCLOCK_RESULT r = m_ioLock.tryLock(ei);
  if (r == IPC_LOCK_OK) {
    // With the lock won at once no transfer runs on this side, but the peer may be writing. On a
    // failed opening the owner gives it time to finish.
    if (m_ownership && onOpen && !verifyPeerSending(ei))
      COM(ei, 78181, "error waiting remote send in progress, the connection %s is %s", name(), "shuting down");
  } else if (r == IPC_LOCK_TIMEOUT) {
    long wait = 1, elapsed = 0;
    while (r == IPC_LOCK_TIMEOUT) {
      // Read once, so that both tests below see the same state even if the transfer ends in
      // between.
      IPC::CONNECTION_STATE st = m_state;
      if (st == IPC::RECEIVING && m_recvSem.isOpen()) wakeReceiver(ei);
      // Wakes a sender that waits for leave; it then finds the closing status and gives up. This
      // is repeated in each round until the lock comes free.
      if (st == IPC::SENDING && m_sendSem.isOpen() && !m_sendSem.unlock(ei))
        COM(ei, 78182, "clear, error unlocking send semaphore on connection %s", name());
      OS_Sleep(wait);
      elapsed += wait;
      r = m_ioLock.tryLock(ei);
      if (r != IPC_LOCK_TIMEOUT) break;
      // The waits run 1, 2, 4 up to 128 and then stay at 128.
      if (wait < 100) wait *= 2;
      // Shortens the last wait so that the sum lands on 7001. At 6911 the next 128 would pass
      // 7000, so it becomes 90. The delay is then logged and the count starts again, and the loop
      // goes on until the lock answers.
      if (elapsed + wait > 7000) wait = 7001 - elapsed;
      if (elapsed > 7000) {
        if (m_status.getValue() != IPC::SHUTTING_DOWN)
          COM(ei, 78182, "clear, timeout waiting %s operation on connection %s, shutdown in progress",
              m_state == IPC::SENDING ? "send" : "receive", name());
        wait = 1;
        elapsed = 0;
      }
    }
  }
  if (r == IPC_LOCK_OK) {
    // The lock is kept on purpose, so that no send or receive can start on the semaphores and the
    // area released below.
    m_ioLockHeld = true;
  } else {
    COM(ei, 78183, "clear, error waiting IO locker on connection %s", name());
  }
  if (m_sendSem.isOpen() && !m_sendSem.close(ei))
    COM(ei, 78184, "error closing send semaphore on connection %s", name());
  if (m_recvSem.isOpen() && !m_recvSem.close(ei))
    COM(ei, 78185, "error closing receive semaphore on connection %s", name());
  IpcSharedMemory::close(ei);
  // Set last: open and the destructor take this status to mean that everything has been released.
  m_status = IPC::CLOSED;
}

bool IpcSimplex::allowBlock(ExecutionInfo* ei) {
  // A receive that gave up leaves its leave standing: a second one would let
  // the sender write two blocks into the area before one is read.
  if (m_sendAllowed) return true;
  if (!m_sendSem.unlock(ei)) return false;
  // Remembers the leave until waitBlock sees a post, so there is one leave for each block.
  m_sendAllowed = true;
  return true;
}

IPCLOCK_RESULT IpcSimplex::waitBlock(ExecutionInfo* ei, TIMEOUT timeOut) {
  IPCLOCK_RESULT r = m_recvSem.lock(ei, timeOut);
  // A timeout leaves the mark as it was, because the sender may still use that leave, and the next
  // receive then only waits.
  if (r == IPC_LOCK_OK) m_sendAllowed = false;
  return r;
}

void IpcSimplex::wakeReceiver(ExecutionInfo* ei) {
  std::lock_guard<std::mutex> g(m_wakeLock);
  // closeConnection calls this in each round of its loop, but one post is enough; more would be
  // mistaken for blocks of data.
  if (m_closeWakes.load() > 0) return;
  // Marked before the post, so that a receiver woken by it finds the mark already set.
  m_closeWakes.store(1);
  if (!m_recvSem.unlock(ei)) {
    m_closeWakes.store(0);
    COM(ei, 78181, "clear, error unlocking receive semaphore on connection %s", name());
  }
}

// Tells, after a successful wait, whether the peer wrote a block or only a closing on this side
// ended the wait.
bool IpcSimplex::wokenByBlock(ExecutionInfo* ei) {
  if (m_closeWakes.load() == 0) return true;
  std::lock_guard<std::mutex> g(m_wakeLock);
  // Asked again under the lock, which also waits for a wakeReceiver in progress, so the mark and
  // its post are seen together.
  if (m_closeWakes.load() == 0) return true;
  // The wait took one of the closing's post and the sender's; the sender's
  // was there too only when a second one is left. The sender posts only
  // after its block is written, and one block at a time.
  m_closeWakes.store(0);
  // With the closing's post and the sender's both made the count was 2, the wait took one, and
  // this try takes the other: there is a block. If the closing alone had posted nothing is left,
  // and the answer is false.
  return m_recvSem.tryLock(ei) == IPC_LOCK_OK;
}

// Makes sure that the peer is not in the middle of writing a block before the area goes away. If
// the semaphores are not both open there is nothing to wait for.
bool IpcSimplex::verifyPeerSending(ExecutionInfo* ei) {
  if (!m_sendSem.isOpen() || !m_recvSem.isOpen()) return true;
  IPCLOCK_RESULT r = m_sendSem.tryLock(ei);
  // The leave was still unused. Taking it back keeps the peer from starting to write.
  if (r == IPC_LOCK_OK) return true;
  if (r == IPC_LOCK_TIMEOUT) {
    // No leave was left, so the peer may have taken it and be writing. Its post on the receive
    // semaphore shows that the block is complete; the wait for it ends after 7000 ms.
    r = m_recvSem.lock(ei, 7000);
    if (r == IPC_LOCK_OK) return true;
    if (r == IPC_LOCK_TIMEOUT) {
      COM(ei, 78161, "close, timeout waiting receive semaphore for connection %s", name());
      return false;
    }
    COM(ei, 78162, "close, error waiting receive semaphore for connection %s", name());
    return false;
  }
  COM(ei, 78163, "close, error waiting send semaphore for connection %s", name());
  return false;
}
