// Core: what every area of the program uses and nothing of Norvo's own
// model: the JSON reader and writers, errors and the log, ids, clocks and
// times, Unicode text rules, checksums, files written safely, the HTTPS
// client and the worker pools. It depends on no other area. This header
// only says what the area is for; include the header of the piece you use.
#pragma once
