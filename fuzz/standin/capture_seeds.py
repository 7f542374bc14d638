#!/usr/bin/env python3
"""Writes the seed corpus of a data-service fuzz program: one input per request
kind, the frames libskorv.so sends in one session each to the server program
on the program's stand-in script, taken between them by a recording proxy.
The requests the client library never sends itself are written by hand after
the connect and open of the captured "table" session.

  capture_seeds.py mssql|oci <plain build> <server program> <stand-in> <out>

<plain build> holds client/libskorv.so; <server program> is any build's
velmorix (with server/libvelmorix_nofile_shim.so beside it); <stand-in> is
the scripted ODBC library (mssql) or the folder of the OCI one's libclntsh.so
(oci). An input is a sequence of 16-bit little-endian lengths each followed by
that many bytes (fuzz_support.h): the connect request after the first
packet's start, then each request frame after the challenge answer.
"""
import ctypes as C
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

KIND, BUILD, SERVER, STANDIN, OUT = [sys.argv[1]] + [os.path.abspath(a) for a in sys.argv[2:6]]
HERE = os.path.dirname(os.path.abspath(__file__))
LIB = C.CDLL(os.path.join(BUILD, 'client', 'libskorv.so'))
# Oracle's statements name tables without an owner.
Q = (lambda t: t) if KIND == 'mssql' else (lambda t: t.replace(b'dbo.', b''))


def join(pieces):
    return b''.join(struct.pack('<H', len(p)) + p for p in pieces)


def split(data):
    at, pieces = 0, []
    while at < len(data):
        n = struct.unpack_from('<H', data, at)[0]
        pieces.append(data[at + 2:at + 2 + n])
        at += 2 + n
    return pieces


def frames(stream):
    at, out = 0, []
    while at + 4 <= len(stream):
        n = struct.unpack_from('<I', stream, at)[0]
        if n < 4 or at + n > len(stream):
            break
        out.append(bytes(stream[at + 4:at + n]))
        at += n
    return out


class Recorder:
    """A proxy whose client-to-server bytes of each connection become one input."""

    def __init__(self, server_port):
        self.server_port, self.name, self.done = server_port, None, threading.Event()
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            c, _ = self.sock.accept()
            threading.Thread(target=self.serve, args=(c, self.name), daemon=True).start()

    @staticmethod
    def pump(src, dst, keep):
        try:
            while True:
                d = src.recv(65536)
                if not d:
                    break
                if keep is not None:
                    keep.extend(d)
                dst.sendall(d)
        except OSError:
            pass
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def serve(self, c, name):
        s = socket.create_connection(('127.0.0.1', self.server_port))
        sent = bytearray()
        a = threading.Thread(target=self.pump, args=(c, s, sent))
        b = threading.Thread(target=self.pump, args=(s, c, None))
        a.start(); b.start(); a.join(); b.join()
        fr = frames(sent)
        # A data client's first packet: signature, byte order, kind '0'.
        if name and fr and fr[0].startswith(b'\xaeZIX\xae\x00') and fr[0][7:8] == b'0':
            with open(os.path.join(OUT, name), 'wb') as f:
                f.write(join([fr[0][8:]] + fr[2:]))
        self.done.set()


P, S, I = C.c_char_p, C.c_short, C.c_int
def f(name, res, *args):
    fn = getattr(LIB, name); fn.restype = res; fn.argtypes = list(args); return fn
GetZixConn = f('v40ZQ_GetZixConn', C.c_void_p, S, S)
Connect = f('v40ZQ_Connect', S, C.c_void_p, P, P, P)
DisConnect = f('v40ZQ_DisConnect', S, C.c_void_p)
Release = f('v40ZQ_Release', S, C.c_void_p)
Open = f('v40ZQ_Open', S, C.c_void_p, P, C.c_bool, C.c_bool)
Close = f('v40ZQ_Close', S, C.c_void_p, S)
JustClose = f('v40ZQ_JustClose', S, C.c_void_p, S)
Clear = f('v40ZQ_Clear', S, C.c_void_p, S)
Pack = f('v40ZQ_Pack', S, C.c_void_p, S)
GetTotalRecs = f('v40ZQ_GetTotalRecs', I, C.c_void_p, S)
First = f('v40ZQ_First', S, C.c_void_p, S, P, S)
Last = f('v40ZQ_Last', S, C.c_void_p, S, P, S)
Skip = f('v40ZQ_Skip', S, C.c_void_p, S, P, I, S)
ChainR = f('v40ZQ_ChainR', S, C.c_void_p, S, P, I, S)
SetDeleted = f('v40ZQ_SetDeleted', S, C.c_void_p, S, S)
DrvSetDeleted = f('v40ZQ_DrvSetDeleted', S, C.c_void_p, S)
SetFld = f('v40ZQ_SetInternalFld', S, C.c_void_p, S, P, P)
InitRecord = f('v40ZQ_InitRecord', S, C.c_void_p, S, P)
Write = f('v40ZQ_Write', S, C.c_void_p, S, P)
Write2 = f('v40ZQ_Write2', S, C.c_void_p, S, P, C.c_bool)
UpdateR = f('v40ZQ_UpdateR', S, C.c_void_p, S, P, I)
DeleteR = f('v40ZQ_DeleteR', S, C.c_void_p, S, I)
RecallR = f('v40ZQ_RecallR', S, C.c_void_p, S, I, P)
SrvMap = f('v40ZQ_SrvMap', S, C.c_void_p, S, P)
GetError = f('v40ZQ_GetError', S, C.c_void_p, P, S)
SetKey = f('v40ZQ_SetKey', S, C.c_void_p, S, S)
SetKeyC = f('v40ZQ_SetKeyC', S, C.c_void_p, S, P)
Seek = f('v40ZQ_Seek', S, C.c_void_p, S, P, S, S, S, S, S)
Seek2 = f('v40ZQ_Seek2', S, C.c_void_p, S, P, S, S)
ChgQuery = f('v40ZQ_ChgQuery', S, C.c_void_p, S, P)
FilterEx = f('v40ZQ_FilterEx', S, C.c_void_p, S, S, P)
Lock = f('v40ZQ_Lock', S, C.c_void_p, S, I)
UnLock = f('v40ZQ_UnLock', S, C.c_void_p, S, I)
FLock = f('v40ZQ_FLock', S, C.c_void_p, S, S)
FUnLock = f('v40ZQ_FUnLock', S, C.c_void_p, S)
MultLock = f('v40ZQ_MultLock', S, C.c_void_p, S, P, P)
SoftLock = f('v40ZQ_SoftLock', S, C.c_void_p, S, C.c_longlong, I)
SoftFlush = f('v40ZQ_SoftFlush', S, C.c_void_p, S, C.c_longlong, S, C.POINTER(C.c_char_p), C.POINTER(C.c_char_p))
SoftFree = f('v40ZQ_SoftFree', S, C.c_void_p, S, C.c_longlong, C.POINTER(C.c_char_p))
SoftList = f('v40ZQ_SoftList', S, C.c_void_p, S, C.POINTER(C.c_char_p))
GetCreateStruct = f('v40ZQ_GetCreateStruct', C.c_void_p, S, C.c_bool, C.c_bool)
SetCreateField = f('v40ZQ_SetCreateField', None, C.c_void_p, S, P, C.c_char, S, S, S)
CreateFile = f('v40ZQ_CreateFile', S, C.c_void_p, P, C.c_void_p)
Query = f('v40ZQ_Query', S, C.c_void_p, P)
Query2 = f('v40ZQ_Query2', S, C.c_void_p, P, P)
SqlToArr = f('v40ZQ_SqlToArr', S, C.c_void_p, P, P, C.POINTER(C.c_char_p), C.POINTER(C.c_char_p), C.POINTER(I))
RowCount = f('v40ZQ_RowCount', S, C.c_void_p, C.POINTER(I))
Execute = f('v40ZQ_Execute', S, C.c_void_p, P, I)
Execute2 = f('v40ZQ_Execute2', S, C.c_void_p, P, I, P)
DBInsert = f('v40ZQ_DBInsert', S, C.c_void_p, P, P, P, I)
DBInsert2 = f('v40ZQ_DBInsert2', S, C.c_void_p, P, P, P, I, I)
ProcExec = f('v40ZQ_ProcExec', S, C.c_void_p, P, P, S)
SqlPrepare = f('v40ZQ_SqlPrepare', S, C.c_void_p, P)
SqlBind = f('v40ZQ_SqlBind', S, C.c_void_p, S, P, P)
SqlFree = f('v40ZQ_SqlFree', S, C.c_void_p, S)
StrCmtCtl = f('v40ZQ_StrCmtCtl', S, C.c_void_p)
EndCmtCtl = f('v40ZQ_EndCmtCtl', S, C.c_void_p)
Commit = f('v40ZQ_Commit', S, C.c_void_p, P)
Rollbk = f('v40ZQ_Rollbk', S, C.c_void_p)
DeleteFile = f('v40ZQ_DeleteFile', S, C.c_void_p, P)
DeleteIndex = f('v40ZQ_DeleteIndex', S, C.c_void_p, P, P)
CanOpen = f('v40ZQ_CanOpen', S, C.c_void_p, P, P)
IsView = f('v40ZQ_IsView', S, C.c_void_p, P)
HasView = f('v40ZQ_HasView', S, C.c_void_p, P, P)
ViewOne = f('v40ZQ_ViewOne', S, C.c_void_p, P, P)
ViewMulti = f('v40ZQ_ViewMulti', S, C.c_void_p, P, P, P)
ViewStruct = f('v40ZQ_ViewStruct', S, C.c_void_p, P, P, P)
View2DB = f('v40ZQ_View2DB', S, C.c_void_p, P, P)
ViewRename = f('v40ZQ_ViewRename', S, C.c_void_p, P, P)
SPExist = f('v40ZQ_SPExist', S, C.c_void_p, P)
Refresh = f('v40ZQ_Refresh', S, C.c_void_p, P)
AlterFile = f('v40ZQ_AlterFile', S, C.c_void_p, P, P, P)
SetParam = f('v40ZQ_SetParam', S, C.c_void_p, P, P)
Unique = f('v40ZQ_Unique', S, C.c_void_p, P, P)
CreateIndex = f('v40ZQ_CreateIndex', S, C.c_void_p, S, P, P)
CreateVIndex = f('v40ZQ_CreateVIndex', S, C.c_void_p, S, P, P)
InternalF = f('v40ZQ_InternalF', S, C.c_void_p, S, P, S, S)
Config = f('v40ZQ_Config', S, C.c_void_p, P, P, S)
GetSID = f('v40ZQ_GetSID', I, C.c_void_p)
GetDBSID = f('v40ZQ_GetDBSID', I, C.c_void_p, P, S)
GetInfo = f('v40ZQ_GetInfo', S, C.c_void_p, S, P, S, S)
Ping = f('v40ZQ_Ping', S, C.c_void_p, C.c_ushort, C.POINTER(C.c_uint))
GetIO = f('v40ZQ_GetIO', S, C.c_void_p, P, S)
Checkup = f('v40ZQ_Checkup', S, C.c_void_p, P, S)
Struct = f('v40ZQ_Struct', S, C.c_void_p, P, P)
Drivers2 = f('v40ZQ_Drivers2', S, C.c_void_p, P)
Object = f('v40ZQ_Object', S, C.c_void_p, P, C.POINTER(C.c_bool), P)
SqlReplay = f('v40ZQ_SqlReplay', S, C.c_void_p, S, P, S, S)
BlobLen = f('v40ZQ_Blob_Length', I, C.c_void_p, S, S, I)
BlobRead = f('v40ZQ_Blob_Read', S, C.c_void_p, S, S, I, P, I)
BlobWrite = f('v40ZQ_Blob_Write', S, C.c_void_p, S, S, P, I)
GetSecurityLevel = f('v40ZQ_GetSecurityLevel', S, C.c_void_p, C.POINTER(I))
Version = f('v40ZQ_Version', S, C.c_void_p, P)
GetBuild = f('v40ZQ_GetBuild', S, C.c_void_p, P)
GetBuild2 = f('v40ZQ_GetBuild2', S, C.c_void_p, P)
AddConfig = f('v40ZQ_AddConfig', S, C.c_void_p, C.c_ubyte, P)
APICache = f('v40ZQ_APICache', S, C.c_void_p, P, C.POINTER(C.c_char_p))

buf = lambda n=65536: C.create_string_buffer(n)
def B(s): return s if isinstance(s, bytes) else s.encode()

def err(h):
    b = buf(2048); GetError(h, b, 2000); return b.value.decode(errors='replace')

def record(h, w, fields):
    InitRecord(h, w, None)
    for k, v in fields.items(): SetFld(h, w, B(k), B(v))

T1NEW = {'CODE': 'D04', 'NAME': "O'Neil", 'AMT': '12.50', 'QTY': '7', 'DT': '20240229', 'FLAG': 'T', 'UID': '0123456789abcdef0123456789abcdef0123'}

def s_table(h):
    w = Open(h, b'T1', False, False); print(' open', w, err(h) if w <= 0 else '')
    GetTotalRecs(h, w); First(h, w, None, 0); Skip(h, w, None, 1, 0); Skip(h, w, None, -1, 0)
    Last(h, w, None, 0); ChainR(h, w, None, 2, 0); Close(h, w)
def s_seek(h):
    w = Open(h, b'T1', False, False); SetKey(h, w, 2)
    r = buf(64); r.value = b'B02'; Seek(h, w, r, 1, 0, 1, 3, 0)
    Seek2(h, w, b'C03', 3, 0); SetKeyC(h, w, b'T12'); Seek2(h, w, b'Alice', 5, 1); JustClose(h, w)
def s_filter(h):
    w = Open(h, b'T1', False, False); ChgQuery(h, w, b"CODE >= 'B' .AND. AMT > 10")
    First(h, w, None, 0); FilterEx(h, w, 1, b"NAME = 'Bob'"); First(h, w, None, 0)
    SrvMap(h, w, b'CODE,NAME'); First(h, w, None, 0); Close(h, w)
def s_deleted(h):
    w = Open(h, b'T1', False, False); SetDeleted(h, w, 1); First(h, w, None, 0); DrvSetDeleted(h, 0); Close(h, w)
def s_write(h):
    w = Open(h, b'T1', False, False); record(h, w, T1NEW); print(' write', Write(h, w, None), err(h))
    record(h, w, T1NEW); Write2(h, w, None, True); Close(h, w)
def s_update(h):
    w = Open(h, b'T1', False, False); print(' lock', Lock(h, w, 2), err(h)); SetFld(h, w, b'NAME', b'Robert')
    print(' upd', UpdateR(h, w, None, 2), err(h)); UnLock(h, w, 2); Close(h, w)
def s_delete(h):
    w = Open(h, b'T1', False, False); Lock(h, w, 3); print(' del', DeleteR(h, w, 3), err(h))
    print(' recall', RecallR(h, w, 3, None), err(h)); UnLock(h, w, 3); Close(h, w)
def s_locks(h):
    w = Open(h, b'T1', False, False); Lock(h, w, 1); Lock(h, w, 2); UnLock(h, w, 1)
    FLock(h, w, 1); FUnLock(h, w); owner = buf(2048); MultLock(h, w, b'1,2,3', owner); Close(h, w)
def s_softlock(h):
    w = Open(h, b'T1', False, False); First(h, w, None, 0); print(' soft', SoftLock(h, w, 1, 1), err(h))
    a, r = C.c_char_p(), C.c_char_p(); SetFld(h, w, b'NAME', b'Al')
    print(' flush', SoftFlush(h, w, 1, 1, C.byref(a), C.byref(r)), err(h)); SoftList(h, w, C.byref(a))
    SoftFree(h, w, 1, C.byref(r)); Close(h, w)
def s_blob(h):
    w = Open(h, b'T1', False, False); First(h, w, None, 0)
    print(' bloblen', BlobLen(h, w, 8, 0), err(h)); b = buf(4096); print(' blobread', BlobRead(h, w, 8, 1, b, 4096), err(h))
    Lock(h, w, 1); print(' blobwrite', BlobWrite(h, w, 9, b'\x00\x01binary\xff', 10), err(h)); BlobWrite(h, w, 8, b'a memo text', 11)
    UnLock(h, w, 1); Close(h, w)
def info(h, codes):
    w = Open(h, b'T1', False, False); b = buf(70000)
    for code in codes:
        b.value = b'60' if code in (11, 12, 14, 17) else b''
        GetInfo(h, code, b, len(b.value), 4096)
    Close(h, w)
def s_info(h): info(h, range(1, 16))
def s_info2(h): info(h, list(range(16, 24)) + list(range(25, 32)))
def s_internal(h):
    w = Open(h, b'T1', False, False); b = buf(70000)
    for code, arg in [(1, 'comment'), (2, ''), (6, ''), (8, 'APPUSER'), (12, 'ON'), (14, ''), (16, ''), (18, ''),
                      (19, 'T1'), (20, ''), (21, '18'), (22, ''), (23, ''), (25, ''), (26, 'T1'), (27, 'T1'), (28, 'T1'),
                      (29, ''), (30, 'T1')]:
        b.value = B(arg); InternalF(h, code, b, len(arg), 4096)
    Close(h, w)
def s_internal2(h):
    w = Open(h, b'T1', False, False); b = buf(70000)
    for code, arg in [(31, 'T1'), (32, 'T1'), (33, 'T1'), (35, 'T1'), (36, 'T1'), (37, ''), (38, 'T1'), (40, ''), (41, ''),
                      (50, '')]:
        b.value = B(arg); InternalF(h, code, b, len(arg), 4096)
    Close(h, w)
def s_internal4(h):
    w = Open(h, b'T1', False, False); b = buf(70000)
    for code, arg in [(51, ''), (52, ''), (53, ''), (54, ''), (55, ''), (56, ''), (13, ''), (60, ''), (61, ''),
                      (69, ''), (70, ''), (71, ''), (88, '')]:
        b.value = B(arg); InternalF(h, code, b, len(arg), 4096)
    Close(h, w)
def s_internal3(h):
    w = Open(h, b'T1', False, False); b = buf(70000)
    for code, arg in [(62, 'T1'), (68, ''), (80, ''), (81, ''), (82, ''), (83, ''), (85, ''), (86, ''), (87, ''),
                      (89, ''), (91, ''), (97, ''), (98, 'T1'), (99, ''), (109, '')]:
        b.value = B(arg); InternalF(h, code, b, len(arg), 4096)
    Close(h, w)
def s_clear(h):
    w = Open(h, b'T3', False, True); print(' zap', Clear(h, w), err(h)); print(' pack', Pack(h, w), err(h)); Close(h, w)
def s_table2(h):
    w = Open(h, b'T2', False, False); print(' open T2', w, err(h)); First(h, w, None, 0); record(h, w, {'CODE': 'X1', 'VAL': '1.5'})
    print(' write', Write(h, w, None), err(h)); Close(h, w)
def s_create(h):
    d = GetCreateStruct(4, True, True)
    for i, (n, t, l, p, dc) in enumerate([('CODE', b'C', 6, 0, 0), ('AMT', b'N', 12, 12, 2), ('DT', b'D', 8, 0, 0), ('NOTE', b'M', 10, 0, 0)]):
        SetCreateField(d, i, B(n), t, l, p, dc)
    print(' create', CreateFile(h, b'NEWT', d), err(h))
def s_ddl(h):
    print(' canopen', CanOpen(h, b'T1', b''), CanOpen(h, b'T1', b'T11'), IsView(h, b'T1'))
    b = buf(8192); HasView(h, b'T1', b); print(' struct', Struct(h, b'T1', b), err(h))
    e = C.c_bool(); t = buf(512); Object(h, b'T1', C.byref(e), t); SPExist(h, b'PROC1'); Refresh(h, b'T1')
def s_index(h):
    w = Open(h, b'T1', False, True); print(' cidx', CreateIndex(h, w, b'T14', b'NAME+CODE'), err(h))
    print(' vidx', CreateVIndex(h, w, b'T15', b'CODE+DT'), err(h)); Close(h, w)
    print(' didx', DeleteIndex(h, b'T1', b'T14'), err(h)); print(' uniq', Unique(h, b'T1', b'T11'), err(h))
def s_drop(h):
    print(' drop', DeleteFile(h, b'T3'), err(h))
def s_alter(h):
    before = b"CODE\x02C\x026\x020\x01NAME\x02C\x0220\x020\x01"
    after = b"CODE\x02C\x028\x020\x01NAME\x02C\x0220\x020\x01NEWF\x02N\x0210\x022\x01"
    print(' alter', AlterFile(h, b'T1', before, after), err(h))
def s_views(h):
    print(' v1', ViewOne(h, b'V1', b'T1'), err(h)); ViewMulti(h, b'V2', b'T1', b'CODE,NAME')
    t, fl = buf(512), buf(8192); ViewStruct(h, b'V1', t, fl); View2DB(h, b'V1', b'T1'); ViewRename(h, b'V1', b'V3')
def s_sql(h):
    print(' exec', Execute(h, Q(b"UPDATE dbo.T1 SET NAME = 'x' WHERE CODE = 'A01'"), 0), err(h))
    print(' exec2', Execute2(h, Q(b'UPDATE dbo.T1 SET NAME = ? WHERE CODE = ?'), 2, b"Bob\x02B02\x01Al\x02A01\x01"), err(h))
    n = I(); RowCount(h, C.byref(n))
def s_query(h):
    w = Query(h, Q(b'SELECT CODE, NAME FROM dbo.T1 ORDER BY CODE')); print(' q', w, err(h))
    if w > 0: First(h, w, None, 0); Skip(h, w, None, 1, 0); Close(h, w)
    w = Query2(h, Q(b'SELECT CODE FROM dbo.T1 WHERE CODE = ?'), b"A01"); print(' q2', w, err(h))
    if w > 0: First(h, w, None, 0); Close(h, w)
def s_sqltoarr(h):
    s, r, n = C.c_char_p(), C.c_char_p(), I()
    print(' arr', SqlToArr(h, Q(b'SELECT CODE, NAME FROM dbo.T1 ORDER BY CODE'), b'', C.byref(s), C.byref(r), C.byref(n)), err(h))
def s_prepare(h):
    w = SqlPrepare(h, Q(b'SELECT CODE, NAME FROM dbo.T1 WHERE NAME = ? AND CODE = ? AND QTY = ?')); print(' prep', w, err(h))
    if w > 0:
        print(' bind', SqlBind(h, w, b'A 3     A 3     E 4     ;', b"BobB02\x07\x00\x00\x00"), err(h)); First(h, w, None, 0); Skip(h, w, None, 1, 0); SqlFree(h, w)
def s_insert(h):
    d = struct.pack('<ii', 2, 2) + b''.join(struct.pack('<i', len(v)) + v for v in [b'E05', b'Eve', b'F06', b'Fay'])
    print(' ins', DBInsert(h, b'T1', b'CODE,NAME', d, len(d)), err(h))
    print(' ins2', DBInsert2(h, b'T1', b'CODE,NAME', d, len(d), 1), err(h))
def s_proc(h):
    print(' proc', ProcExec(h, b'A 5     A 3     E 4     ;', b"PROC1A01\x05\x00\x00\x00", 0), err(h))
def s_trans(h):
    w = Open(h, b'T1', False, False); StrCmtCtl(h); record(h, w, T1NEW); Write(h, w, None); Commit(h, b'one')
    StrCmtCtl(h); Lock(h, w, 2); SetFld(h, w, b'NAME', b'R'); UpdateR(h, w, None, 2); Rollbk(h); EndCmtCtl(h); Close(h, w)
def s_admin(h):
    b = buf(70000); SetParam(h, b'LOCKTIMEOUT', b'5'); ms = C.c_uint(); Ping(h, 2, C.byref(ms)); GetIO(h, b, 0)
    Checkup(h, b, 4096); Drivers2(h, b); GetSID(h); GetDBSID(h, b, 100); lv = I(); GetSecurityLevel(h, C.byref(lv))
    Version(h, b); GetBuild(h, b); GetBuild2(h, b); Config(h, b'ALL_OPTIONS', b, 4096)
    r = C.c_char_p(); APICache(h, b'ALL_OPTIONS', C.byref(r))
    b.value = b'1'; SqlReplay(h, 1, b, 1, 4096); SqlReplay(h, 2, b, 0, 4096); SqlReplay(h, 0, b, 0, 4096)



def handmade():
    base = split(open(os.path.join(OUT, 'table'), 'rb').read())
    op = lambda p: struct.unpack_from('<h', p, 0)[0] if len(p) >= 2 else None
    head = base[:[op(p) for p in base].index(8) + 1]  # through the open
    upd = next(p for p in split(open(os.path.join(OUT, 'update'), 'rb').read()) if op(p) == 22)
    h = lambda code: struct.pack('<h', code)
    S = lambda t: t + b'\0'
    frames = {
      'blobread-old': [h(35) + struct.pack('<hhdI', 1, 8, 1.0, 100), h(35) + struct.pack('<hhdI', 1, 9, 0.0, 0)],
      'setdummy': [h(40) + S(b'ON')],
      'softflush': [h(19) + struct.pack('<hd', 1, 2.0), h(57) + struct.pack('<hd', 1, 2.0) + upd[12:]],
      'getlastrec': [h(121) + struct.pack('<h', 1)],
      'location': [h(151) + struct.pack('<i', 3), h(156) + struct.pack('<i', 77)],
      'setconfig': [h(155) + bytes([1]) + S(b'LOCKTIMEOUT=5'), h(155) + bytes([7]) + S(b'')],
      'getinfo2': [h(159) + bytes([c]) + S(b'60' if c in (11, 12, 14, 17) else b'') for c in (1, 11, 13, 15, 22, 30)],
      'setauthdata': [h(250) + S(b'admin') + S(b'wrong')],
      'apicache': [h(252) + S(b'ALL_OPTIONS'), h(252) + S(b'SET_CACHE=ON')],
    }
    for name, fr in frames.items():
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(join(head + fr + [h(11) + struct.pack('<h', 1)]))


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix='vmxseeds-')
    env = dict(os.environ, ASAN_OPTIONS='detect_leaks=0',
               LD_PRELOAD=os.path.join(os.path.dirname(SERVER), 'libvelmorix_nofile_shim.so'))
    ini = '[General]\nThreadMin=4\nCheckSharedTempInterval=0\nODBC30=1\n'
    if KIND == 'mssql':
        ini += '[MSSQL]\nClientLibrary=%s\n[MSSQL/VMXFUZZ]\nuser=sa\npassword=secret\n' % STANDIN
        env['VELMORIX_ODBC_SCRIPT'] = os.path.join(HERE, 'mssql.script')
    else:
        ini += '[ORACLE/VMXFUZZ]\nuser=scott\npassword=tiger\n'
        env['OCISTANDIN_SCRIPT'] = os.path.join(HERE, 'oci.script')
        env['LD_LIBRARY_PATH'] = STANDIN
    with open(os.path.join(work, 'velmorix.ini'), 'w') as f:
        f.write(ini)
    probe = socket.socket()
    probe.bind(('127.0.0.1', 0))
    port = probe.getsockname()[1]
    probe.close()
    log = open(os.path.join(work, 'out.txt'), 'w')
    # The server reads velmorix.ini beside its program.
    os.symlink(SERVER, os.path.join(work, 'velmorix'))
    server = subprocess.Popen([os.path.join(work, 'velmorix'), '-P%d' % port], cwd=work, env=env, stdout=log, stderr=log)
    try:
        for _ in range(200):
            if 'Listening port %d' % port in open(os.path.join(work, 'out.txt')).read():
                break
            time.sleep(0.1)
        rec = Recorder(port)
        environment = (b'MSSQL' if KIND == 'mssql' else b'ORACLE') + b'/VMXFUZZ'
        for name, session in SESSIONS.items():
            rec.name = name
            rec.done.clear()
            h = GetZixConn(0, rec.port)
            if Connect(h, b'127.0.0.1', environment, b'tester') != 0:
                sys.exit('%s: connect failed: %s\n%s' % (name, err(h), open(os.path.join(work, 'out.txt')).read()))
            session(h)
            DisConnect(h)
            Release(h)
            rec.done.wait(10)
        handmade()
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work)


SESSIONS = {k[2:]: v for k, v in dict(globals()).items() if k.startswith('s_')}
if __name__ == '__main__':
    main()
