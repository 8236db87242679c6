/*
 * Frames between the program and a process that hosts the selection library: the Windows
 * bridge that hosts a Windows library under Wine, or the native host (zrv/host/zrvhost.c)
 * that keeps a native library out of the server's process. Plain C, shared by all sides;
 * every number is a little-endian 32-bit word.
 *
 * Each frame is a fixed header followed by `length` payload bytes:
 *
 *   magic   "ZRVB"
 *   type    one of ZrvFrameType
 *   status  for requests 0; for replies one of ZrvStatus (HELLO: the bridge's pointer bits)
 *   detail  for replies a Windows error or exception code that explains the status, else 0
 *   length  payload bytes
 *
 * The program sends OPEN (payload: the library's path, no terminator: for the Windows bridge
 * its Windows path in UTF-16LE, for the native host its native path in UTF-8),
 * CALL (payload: the five argument buffers back to back, ZRV_CALL_BYTES) and CLOSE (no
 * payload); the bridge answers each with one REPLY. A successful CALL reply carries the five
 * buffers as the library left them. The bridge sends HELLO once when it is ready; it ends
 * on QUIT or when its input closes.
 */
#ifndef ZRV_BRIDGE_PROTOCOL_H
#define ZRV_BRIDGE_PROTOCOL_H

#define ZRV_MAGIC 0x4256525Au /* "ZRVB" read as a little-endian word */
#define ZRV_HEADER_BYTES 20

#define ZRV_ID_BYTES 5
#define ZRV_SERIES_BYTES 10
#define ZRV_REQUEST_BYTES 168
#define ZRV_ANSWER_BYTES 5000
#define ZRV_ERROR_BYTES 100
#define ZRV_CALL_BYTES                                                                             \
    (ZRV_ID_BYTES + ZRV_SERIES_BYTES + ZRV_REQUEST_BYTES + ZRV_ANSWER_BYTES + ZRV_ERROR_BYTES)

/* Longest path the bridge accepts, in UTF-16 code units. */
#define ZRV_MAX_PATH_UNITS 32767

enum ZrvFrameType {
    ZRV_OPEN = 1,
    ZRV_CALL = 2,
    ZRV_CLOSE = 3,
    ZRV_QUIT = 4,
    ZRV_HELLO = 16,
    ZRV_REPLY = 17
};

enum ZrvStatus {
    ZRV_OK = 0,
    ZRV_CANNOT_LOAD = 1, /* detail: the Windows error of LoadLibrary */
    ZRV_NO_EXPORT = 2,   /* none of the entry's names is exported */
    ZRV_CRASHED = 3,     /* detail: the exception code (native: the signal); it then ends */
    ZRV_BAD_FRAME = 4,   /* a frame the bridge does not understand; it ends after this reply */
    ZRV_NOT_OPEN = 5     /* CALL without a loaded library */
};

#endif
