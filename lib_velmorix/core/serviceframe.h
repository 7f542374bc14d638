// One request frame of a service connection (numbering, monitor): waits
// while the socket stays connected and `stop` (when given) says go on, then
// assembles the frame from receives of at most 8,192 bytes.
#pragma once

class tSockConn;
class tCommBuffer;

enum class eFrameResult { Ok, Gone, Failed };

// `gone` is logged when the peer vanished while waiting, `failed` when a
// receive broke inside the frame (both formats take the thread id).
eFrameResult ReceiveServiceFrame(tSockConn& conn, tCommBuffer& buf, long threadId, const char* gone, const char* failed,
                                 bool (*stop)(void*) = nullptr, void* stopArg = nullptr);

// Sends the whole frame; false when fewer bytes went out (how many did, in
// `sent` when given).
bool SendServiceFrame(tSockConn& conn, tCommBuffer& buf, int* sent = nullptr);
