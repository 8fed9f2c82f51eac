/*
 * Presents the simulated device as three named pipes under \\.\pipe\<name>: the interface pipe,
 * PIPE00 for status reports and PIPE01 for data. Insert starts one listener thread per pipe kind.
 * Each listener keeps kListening overlapped instances waiting, replaces one as soon as a client
 * takes it, and hands the client to a session thread that runs Serve. One manual-reset stop event
 * is shared by listeners, sessions and every PipeIo wait, so setting it unplugs everything and
 * turns pending I/O into Stopped. Status sessions write Device reports to the PC; data sessions
 * read the PC's writes, record them and classify the connection.
 */
#include "pipes.h"

#include <algorithm>

namespace r47sim {
namespace {

// Bounds the waits in Insert and PullFromInside, so neither blocks forever if a listener never
// reports.
constexpr DWORD kStopWaitMs = 5000;
// Several waiting instances let clients that open a pipe at nearly the same time each find one.
constexpr size_t kListening = 8;  // listening instances per pipe

// Overlapped I/O on one pipe handle that gives up when the plug is pulled.
class PipeIo {
 public:
  // The event is manual-reset and reused for every operation; the pipe handle belongs to the
  // caller and is not closed here.
  PipeIo(HANDLE pipe, HANDLE stop) : pipe_(pipe), stop_(stop) {
    ov_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~PipeIo() {
    if (ov_.hEvent) CloseHandle(ov_.hEvent);
  }
  enum Result { Done, Failed, Stopped };
  // Read/Write: `transferred` and `error` tell the outcome of Done/Failed.
  Result Read(void* buf, DWORD size, DWORD& transferred, DWORD& error) {
    Result r = Run([&] { return ReadFile(pipe_, buf, size, nullptr, &ov_); }, transferred, error);
    // A read that ends inside a message has filled the buffer; Wine reports
    // 0 bytes for it.
    if (r == Failed && error == ERROR_MORE_DATA && transferred == 0) transferred = size;
    return r;
  }
  Result Write(const void* buf, DWORD size, DWORD& transferred, DWORD& error) {
    return Run([&] { return WriteFile(pipe_, buf, size, nullptr, &ov_); }, transferred, error);
  }

 private:
  template <class F>
  Result Run(F start, DWORD& transferred, DWORD& error) {
    transferred = 0;
    error = 0;
    // Clearing the event first keeps the previous operation's signal from passing for this one's
    // completion.
    ResetEvent(ov_.hEvent);
    if (!start()) {
      error = GetLastError();
      if (error != ERROR_IO_PENDING) return Failed;
    }
    HANDLE waits[2] = {ov_.hEvent, stop_};
    // When both objects are signaled, the lower index is reported, so an operation that finished
    // wins over a stop that arrived at the same time.
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0) {
      // Waiting for the cancelled operation keeps the kernel from writing into `buf` or ov_ after
      // Run returns; `transferred` keeps any partial count.
      CancelIoEx(pipe_, &ov_);
      GetOverlappedResult(pipe_, &ov_, &transferred, TRUE);
      return Stopped;
    }
    if (GetOverlappedResult(pipe_, &ov_, &transferred, FALSE)) {
      error = 0;
      return Done;
    }
    error = GetLastError();
    return Failed;
  }
  HANDLE pipe_;
  HANDLE stop_;
  OVERLAPPED ov_{};
};

}  // namespace

// Fault and any other reason give the plain text.
const char* UnplugEventText(UnplugReason reason) {
  switch (reason) {
    case UnplugReason::Restart:
      return "unplugged (restart)";
    case UnplugReason::Asked:
      return "unplugged (asked)";
    default:
      return "unplugged";
  }
}

const char* PipeLabel(PipeKind k) {
  switch (k) {
    case PipeKind::Interface:
      return "interface";
    case PipeKind::Status:
      return "PIPE00";
    case PipeKind::Data:
      return "PIPE01";
  }
  return "?";
}

// The stop event is manual-reset, so once set it stays set for every thread waiting on it.
Plug::Plug(const Options& opt, Recorder& rec, Device& dev, Requests& req) : opt_(opt), rec_(rec), dev_(dev), req_(req) {
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Listeners wait on stop_, so they are joined before the handle is closed.
Plug::~Plug() {
  Pull();
  if (stop_) CloseHandle(stop_);
}

// Insert waits at most kStopWaitMs for all three listeners to report either listening or failed.
// It returns true only when all three listen; on a timeout, the threads keep running until Pull.
bool Plug::Insert() {
  for (PipeKind k : {PipeKind::Interface, PipeKind::Status, PipeKind::Data})
    listeners_.emplace_back(&Plug::Listen, this, k);
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return listening_ + failed_ >= 3; });
  return listening_ == 3;
}

// Runs on a session thread, which cannot join the listeners: each listener joins its own sessions
// at the end, so joining here would deadlock. It waits until all three listeners have discarded
// their instances instead.
void Plug::PullFromInside() {
  SetEvent(stop_);
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return listenersClosed_ >= 3; });
}

// Each listener joins its sessions before it exits, so when Pull returns no session thread is left
// running.
void Plug::Pull() {
  SetEvent(stop_);
  for (auto& t : listeners_)
    if (t.joinable()) t.join();
  listeners_.clear();
}

// For the name "dev1": \\.\pipe\dev1, \\.\pipe\dev1\PIPE00 and \\.\pipe\dev1\PIPE01.
std::string Plug::PipeName(PipeKind k) const {
  std::string name = "\\\\.\\pipe\\" + opt_.name;
  if (k == PipeKind::Status) name += "\\PIPE00";
  if (k == PipeKind::Data) name += "\\PIPE01";
  return name;
}

bool Plug::Create(PipeKind k, Instance& in) {
  DWORD mode = PIPE_WAIT;
  if (k != PipeKind::Interface) mode |= PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;  // one message per request
  // Buffer sizes of 0 mean a status write completes only when the PC reads it, which ServeStatus
  // relies on.
  in.pipe = CreateNamedPipeA(PipeName(k).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, mode,
                             PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
  if (in.pipe == INVALID_HANDLE_VALUE) {
    rec_.Event("error: cannot create %s instance (error %lu)", PipeLabel(k), GetLastError());
    return false;
  }
  in.ov = OVERLAPPED{};
  in.ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ConnectNamedPipe(in.pipe, &in.ov)) {
    DWORD e = GetLastError();
    // A client connected between creation and connect, so no completion will signal; the event is
    // set by hand and the flag recorded for `connected`.
    if (e == ERROR_PIPE_CONNECTED) {
      in.connectedAtOnce = true;
      SetEvent(in.ov.hEvent);
    } else if (e != ERROR_IO_PENDING) {
      rec_.Event("error: %s listen failed (error %lu)", PipeLabel(k), e);
      Discard(in);
      return false;
    }
  }
  return true;
}

// Cancels a pending connect and waits for it before closing, so the OVERLAPPED is no longer in
// use. Fields already cleared are skipped, so a second call does nothing.
void Plug::Discard(Instance& in) {
  if (in.pipe != INVALID_HANDLE_VALUE) {
    CancelIoEx(in.pipe, &in.ov);
    DWORD n;
    GetOverlappedResult(in.pipe, &in.ov, &n, TRUE);
    CloseHandle(in.pipe);
    in.pipe = INVALID_HANDLE_VALUE;
  }
  if (in.ov.hEvent) CloseHandle(in.ov.hEvent);
  in.ov.hEvent = nullptr;
}

void Plug::Listen(PipeKind k) {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);  // replace taken instances at once
  Instance pool[kListening];
  bool ok = true;
  // After the first failure, `&&` stops further creation, and the listener reports failed.
  for (Instance& in : pool) ok = ok && Create(k, in);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ok ? ++listening_ : ++failed_;
  }
  cv_.notify_all();
  std::vector<Session> sessions;
  // Finished sessions are joined and dropped before each new one starts, so the vector does not
  // keep dead threads; the shared done flag is written by the session and read here.
  auto serve = [&](HANDLE client) {
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [](Session& s) {
                                    if (!s.done->load()) return false;
                                    s.thread.join();
                                    return true;
                                  }),
                   sessions.end());
    auto done = std::make_shared<std::atomic<bool>>(false);
    sessions.push_back(Session{std::thread([this, k, client, done] {
                                 Serve(k, client);
                                 done->store(true);
                               }),
                               done});
  };
  // A signaled event can mean the connect failed; GetOverlappedResult tells the two apart, and
  // ERROR_PIPE_CONNECTED also counts as connected.
  auto connected = [](Instance& in) {
    DWORD n;
    return in.connectedAtOnce || GetOverlappedResult(in.pipe, &in.ov, &n, FALSE) ||
           GetLastError() == ERROR_PIPE_CONNECTED;
  };
  while (ok) {
    // stop_ comes first, so a stop wins over clients that connect at the same moment.
    HANDLE waits[kListening + 1] = {stop_};
    for (size_t i = 0; i < kListening; ++i) waits[i + 1] = pool[i].ov.hEvent;
    DWORD w = WaitForMultipleObjects(kListening + 1, waits, FALSE, INFINITE);
    if (w == WAIT_FAILED) break;
    if (w == WAIT_OBJECT_0) {
      // A look that opened the device before the unplug, while this thread waited for
      // its turn on a loaded machine, did open it: it is served (it meets the unplug at
      // once) and recorded, not dropped unseen. The pipes' clients are left as they
      // were: what they sent after the unplug never arrived.
      for (Instance& in : pool) {
        if (k != PipeKind::Interface) break;
        if (WaitForSingleObject(in.ov.hEvent, 0) != WAIT_OBJECT_0 || !connected(in)) continue;
        serve(in.pipe);
        // The handle now belongs to the session; clearing it keeps the Discard below from
        // cancelling and closing it.
        in.pipe = INVALID_HANDLE_VALUE;
      }
      break;
    }
    // Index i+1 in `waits` is pool slot i.
    Instance& in = pool[w - WAIT_OBJECT_0 - 1];
    const bool isClient = connected(in);
    HANDLE client = in.pipe;
    CloseHandle(in.ov.hEvent);
    in = Instance{};
    // The replacement is created before this client is served, so kListening instances keep
    // waiting. If creation fails, this client is still served and then the loop ends.
    if (!Create(k, in)) {
      ok = false;
    }
    // The connect completed with an error, so the handle has no client and is closed.
    if (!isClient) {
      CloseHandle(client);
      continue;
    }
    serve(client);
  }
  // Discarding first and then counting the listener as closed lets PullFromInside return once no
  // instance can accept a client.
  for (Instance& in : pool) Discard(in);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++listenersClosed_;
  }
  cv_.notify_all();
  SetEvent(stop_);  // a listener that could not go on takes the device down
  // The stop event is set by now, so every session's pending I/O returns and these joins end.
  for (auto& s : sessions) s.thread.join();
}

// Every connection on any pipe gets the next number from the device, so numbers are shared across
// all three pipes.
void Plug::Serve(PipeKind k, HANDLE pipe) {
  unsigned conn = dev_.NextConnection();
  rec_.Event("%s: open (connection %u, device %s)", PipeLabel(k), conn, dev_.Describe().c_str());
  switch (k) {
    case PipeKind::Interface:
      ServeInterface(conn, pipe);
      break;
    case PipeKind::Status:
      ServeStatus(conn, pipe);
      break;
    case PipeKind::Data:
      ServeData(conn, pipe);
      break;
  }
}

// The reason is recorded first, then the pipes are pulled; req_.event is signaled only after the
// listeners have closed or the wait has timed out.
void Plug::RequestUnplug(UnplugReason reason) {
  req_.AskUnplug(reason);
  PullFromInside();
  SetEvent(req_.event);
}

void Plug::Close(PipeKind k, unsigned conn, HANDLE pipe, const char* why) {
  CloseHandle(pipe);
  rec_.Event("%s: close (connection %u, %s)", PipeLabel(k), conn, why);
}

// Everything the PC writes is read and dropped until the PC closes or the device is unplugged;
// ERROR_MORE_DATA counts as data.
void Plug::ServeInterface(unsigned conn, HANDLE pipe) {
  PipeIo io(pipe, stop_);
  unsigned char buf[512];
  DWORD n, err;
  PipeIo::Result r;
  while ((r = io.Read(buf, sizeof buf, n, err)) == PipeIo::Done || (r == PipeIo::Failed && err == ERROR_MORE_DATA)) {
  }
  Close(PipeKind::Interface, conn, pipe, r == PipeIo::Stopped ? "unplugged" : "closed by PC");
}

// Polls every millisecond until bytes are waiting, the peek fails (the PC closed) or the stop
// event is set.
Plug::PeekResult Plug::WaitForQueuedWrite(HANDLE pipe) {
  for (;;) {
    DWORD avail = 0, left = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, &left)) return PeekResult::Closed;
    if (avail || left) return PeekResult::Queued;
    if (WaitStop(1)) return PeekResult::Stopped;
  }
}

void Plug::ServeStatus(unsigned conn, HANDLE pipe) {
  PipeIo io(pipe, stop_);
  for (;;) {
    // With reportDelayMs set, each report waits that long first, and an unplug during the wait
    // closes the connection.
    if (opt_.reportDelayMs && WaitStop(opt_.reportDelayMs)) return Close(PipeKind::Status, conn, pipe, "unplugged");
    Report rep = dev_.NextReport(conn);
    if (rep.action == Report::Hang) {
      rec_.Event("PIPE00: %s", rep.summary.c_str());
      WaitStop(INFINITE);
      return Close(PipeKind::Status, conn, pipe, "unplugged while hanging");
    }
    if (rep.action == Report::Close) {
      rec_.Event("PIPE00: %s", rep.summary.c_str());
      return Close(PipeKind::Status, conn, pipe, "closed by device");
    }
    if (rep.action == Report::Unplug) {
      RequestUnplug(UnplugReason::Fault);
      return Close(PipeKind::Status, conn, pipe, "unplugged");
    }
    DWORD n, err;
    // The write completes only when the PC reads (buffer size 0); a
    // zero-byte report, though, completes at once.
    InFlight f;
    f.conn = conn;
    f.report = rep;
    dev_.Register(&f);  // before the PC can possibly take it
    PipeIo::Result r = io.Write(rep.bytes, static_cast<DWORD>(rep.size), n, err);
    // Unregister is told whether the PC took the report, and its answer decides whether this
    // report triggers an unplug.
    bool unplug = dev_.Unregister(&f, r == PipeIo::Done);
    if (unplug) {
      RequestUnplug(UnplugReason::Fault);
      return Close(PipeKind::Status, conn, pipe, "unplugged");
    }
    if (r == PipeIo::Stopped) return Close(PipeKind::Status, conn, pipe, "unplugged");
    if (r == PipeIo::Failed) return Close(PipeKind::Status, conn, pipe, "closed by PC");
    if (rep.size == 0) {
      // An empty message is "written" at once, read or not: one per
      // connection, else the device would flood the pipe with them.
      for (;;) {
        if (WaitStop(5)) return Close(PipeKind::Status, conn, pipe, "unplugged");
        DWORD avail;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr))
          return Close(PipeKind::Status, conn, pipe, "closed by PC");
      }
    }
  }
}

// The device assigns the connection its role. Image connections are streamed to the recorder and
// can be cut or hung at configured byte counts. Other connections keep their bytes in memory until
// ClassifyDataConnection decides what they were.
void Plug::ServeData(unsigned conn, HANDLE pipe) {
  PipeIo io(pipe, stop_);
  Device::DataRole role = dev_.OpenData(conn);
  const bool image = role == Device::DataRole::Image;
  // With the Command unplug point, any non-image data connection opened once the device has its
  // image unplugs the device before a byte is read.
  if (!image && opt_.unplugAt.kind == UnplugPoint::Command && dev_.HasImage()) {
    rec_.Event("unplug: data connection after the image");
    RequestUnplug(UnplugReason::Fault);
    rec_.Write("conn=%u end bytes=0 role=cut", conn);
    return Close(PipeKind::Data, conn, pipe, "unplugged");
  }
  if (image && opt_.unplugAt.kind == UnplugPoint::Transfer && opt_.unplugAt.value == 0) {
    rec_.Event("unplug: image transfer at byte 0");
    RequestUnplug(UnplugReason::Fault);
    rec_.Write("conn=%u end bytes=0 role=image-cut", conn);
    return Close(PipeKind::Data, conn, pipe, "unplugged");
  }
  std::vector<unsigned char> buf(1 << 16);
  std::vector<unsigned char> kept;  // a candidate connection's bytes
  std::vector<DWORD> sizes;
  uint64_t total = 0;
  DWORD message = 0;  // bytes of the write request being read
  bool streamStarted = false;
  const char* why = "closed by PC";
  bool cut = false;
  for (;;) {
    uint64_t limit = UINT64_MAX;
    // The limit applies only to image connections and is recomputed on each pass. With
    // transfer:1000 and writes:500 the hang comes at 500; with transfer:500 and writes:1000 the
    // unplug comes at 500.
    if (image && opt_.unplugAt.kind == UnplugPoint::Transfer) limit = opt_.unplugAt.value;
    if (image && opt_.hangWrites) limit = std::min(limit, opt_.hangWritesAfter);
    if (total >= limit) {
      // When both points are reached, the unplug wins over the hang.
      if (opt_.unplugAt.kind == UnplugPoint::Transfer && total >= opt_.unplugAt.value) {
        rec_.Event("unplug: image transfer at byte %llu", static_cast<unsigned long long>(total));
        RequestUnplug(UnplugReason::Fault);
        why = "unplugged";
      } else {
        rec_.Event("PIPE01: hang: no longer taking data after %llu bytes", static_cast<unsigned long long>(total));
        WaitStop(INFINITE);
        why = "unplugged while hanging";
      }
      cut = true;
      break;
    }
    // Caps the read so it never crosses the limit: with the limit at 100000 and 65536 bytes taken,
    // it asks for 34464.
    DWORD want = static_cast<DWORD>(std::min<uint64_t>(buf.size(), limit - total));
    if (limit != UINT64_MAX && message == 0) {
      // A pending read lets the PC's whole write complete, whatever its
      // size; so near a cut-off point the device waits until the write is
      // queued and then takes only the bytes up to that point.
      PeekResult pr = WaitForQueuedWrite(pipe);
      if (pr == PeekResult::Stopped) {
        why = "unplugged";
        cut = true;
        break;
      }
      // The PC closed before writing, so the connection ends without counting as cut.
      if (pr == PeekResult::Closed) break;
    }
    DWORD n, err;
    PipeIo::Result r = io.Read(buf.data(), want, n, err);
    if (r == PipeIo::Stopped) {
      why = "unplugged";
      cut = true;
      break;
    }
    bool more = r == PipeIo::Failed && err == ERROR_MORE_DATA;
    if (r == PipeIo::Failed && !more) break;  // the PC closed its end
    if (n) {
      if (image) {
        if (!streamStarted) {
          rec_.StartStream();
          streamStarted = true;
          rec_.Event("PIPE01: first bytes of the image taken");
        }
        rec_.AppendStream(buf.data(), n);
        dev_.AddImageBytes(n);
      } else if (kept.size() < (1u << 26)) {
        kept.insert(kept.end(), buf.begin(), buf.begin() + n);
      }
    }
    total += n;
    message += n;
    // A read that did not end with ERROR_MORE_DATA completes one write request, whose length goes
    // to `sizes`.
    if (!more) {
      sizes.push_back(message);
      rec_.Write("conn=%u size=%lu", conn, static_cast<unsigned long>(message));
      message = 0;
    }
  }
  // Bytes left in `message` mean the loop stopped partway through a write request.
  if (message) {
    rec_.Write("conn=%u size=%lu incomplete", conn, static_cast<unsigned long>(message));
    rec_.Event("PIPE01: write request cut after %lu bytes", static_cast<unsigned long>(message));
  }
  DataConnection facts;
  facts.image = image;
  facts.cut = cut;
  facts.bytes = total;
  facts.writes = sizes.size();
  facts.deviceHasImage = dev_.HasImage();
  const DataEnding ending = ClassifyDataConnection(facts);
  switch (ending) {
    case DataEnding::ImageCut:
    case DataEnding::Cut:
      break;
    case DataEnding::Empty:
      if (image) dev_.ImageAbandoned(conn);
      rec_.Event("PIPE01: empty connection ignored");
      break;
    case DataEnding::Command:
      rec_.WriteWholeFile("command.bin", kept.data(), kept.size());
      rec_.Event("PIPE01: command packet code 0x%02X received (device %s)", kept[0], dev_.Describe().c_str());
      break;
    case DataEnding::Image:
      // A connection not opened as the image but classified as one has its kept bytes written to
      // the stream afterwards.
      if (!image) {
        rec_.StartStream();
        rec_.AppendStream(kept.data(), kept.size());
      }
      rec_.Event("PIPE01: image of %llu bytes in %u writes", static_cast<unsigned long long>(total),
                 static_cast<unsigned>(sizes.size()));
      dev_.ImageComplete(total);
      break;
  }
  rec_.Write("conn=%u end bytes=%llu role=%s", conn, static_cast<unsigned long long>(total), DataEndingName(ending));
  // For a command, the pipe is closed and recorded before the restart unplug is requested.
  if (ending == DataEnding::Command) {
    rec_.Event("restart: the device leaves the bus");
    Close(PipeKind::Data, conn, pipe, "closed by PC");
    RequestUnplug(UnplugReason::Restart);
    return;
  }
  Close(PipeKind::Data, conn, pipe, why);
}

}  // namespace r47sim
