// The socket layer: listening, client sockets, connect, posting of reads and
// writes, closing, and ProcMessage, the last step of every completion.
// Address families of listening and connecting sockets are chosen once per
// process (IPV_FAMILY_SERVER, IPV_FAMILY_CLIENT).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "libraries/kov/source/kov/handle.h"

typedef int SOCKET;

extern int IPV_familyServer;
extern int IPV_familyClient;

// Reads IPV_FAMILY_SERVER / IPV_FAMILY_CLIENT ("6" IPv6, "A" either, else IPv4).
void SocketReadFamiliesFromEnvironment();
bool SocketSetFamilyServer(int family);
bool SocketSetFamilyClient(int family);
bool SocketFamilyBind(sockaddr_in6* addr, unsigned int& addrLen, const char* ipAddress, int port, int& result);
void SocketFamilyAddrIn(const sockaddr* addr, unsigned int addrLen, sockaddr_in6* out, unsigned int& outLen);
void SocketFamilyPrint_address(const sockaddr* addr, unsigned int len);

bool SocketOpenAndListen(Context_Manager_t* cm, const char* ipAddress, int port, int& result, char ctxType,
                         Logical_Protocols_Parms* lpp);
bool SocketOpenAndListenInt(Handle_t*& handle, Context_Manager_t* cm, const char* host_name, int port, int& err,
                            Handle_State_e hstate, SOCKET skt, int family, char ctxType,
                            Logical_Protocols_Parms* lpp);
int SocketCreate(Handle_t* handle, bool bind, const char* host_address, int portToBind, Context_Manager_t* cm,
                 int& nFamily);
bool SocketCreateThreadPoolIO(Handle_t* handle, bool boundSocket, int& wsaError, void* callbackParam);
int SocketConnect(Message_t* m);
// h: the handle the message is posted on (checked, not trusted).
int SocketReceive(Message_t* m, Handle_t* h);
int SocketSend(Message_t* m, Handle_t* h);
void SocketClose(Handle_t* handle);
int CloseSkt(SOCKET& s, bool bShutdn, bool bClose, bool bInvSocket);
int ReuseSocket(SOCKET& s, int& Net_Error);
int NonBlockSocket(SOCKET& s, int& Net_Error);
int BindSocket(SOCKET& s, int& Net_Error, sockaddr_in6* ai_addr, socklen_t ai_addrlen);
int TimeoutSocket(SOCKET& s, int& Net_Error, int tRec, int tSend);
SOCKET CreateBindSocket(uint32_t port, int& Net_Error, sockaddr_in6& ai_addr, socklen_t& ai_addrlen, bool _bind,
                        const char* host_address, int& nFamily);

void ProcMessage(Message_t* m, Context_Manager_t* cm, Context_t* ctx, Handle_t* h);
bool isValidEvent(Message_t* m, Context_Manager_t* cm, Context_t* ctx, Handle_t* h);
