#pragma once
// How a program of this system on Linux is asked to stop: SIGTERM (its service manager)
// or SIGINT (Ctrl+C), taken by one thread that waits for them, never by a handler.
//
//   BlockStopSignals()   in main, before any thread starts: SIGTERM and SIGINT blocked
//                        in the calling thread and in every thread started after, SIGPIPE
//                        ignored (a peer gone is an error of the write, not a death)
//   AwaitStopSignal()    waits for one of them; the signal
namespace fiscal {

void BlockStopSignals();
int AwaitStopSignal();

}  // namespace fiscal
