/* The client requests of the first-touch tool (bench/firsttouch.c), for a
 * program run under it: START forgets what was counted and counts from here,
 * STOP stops and answers the pages counted since START. Outside the tool
 * either answers the default the caller gives. Include <valgrind/valgrind.h>
 * (the tool: "valgrind.h") first. */
#ifndef QZX_BENCH_FIRSTTOUCH_H
#define QZX_BENCH_FIRSTTOUCH_H

#define QZX_FIRSTTOUCH_START (VG_USERREQ_TOOL_BASE('F', 'T') + 0)
#define QZX_FIRSTTOUCH_STOP (VG_USERREQ_TOOL_BASE('F', 'T') + 1)

#endif
