#include "engine/IdMappedPortTCP.h"

#include "net/IdException.h"
#include "net/IdResolveHost.h"
#include "net/IdSocketErrors.h"
#include "net/IdTCPClient.h"
#include "net/SocketsOps.h"

#include <algorithm>

namespace {

constexpr int kChunkSize = TIdTCPConnection::kDefaultBufferSize;

bool contains(const std::vector<TIdStackSocketHandle>& list, TIdStackSocketHandle handle) {
    return std::find(list.begin(), list.end(), handle) != list.end();
}

std::string endpointText(TIdSocketHandle& socket) {
    return socket.PeerEndpointText();
}

// How a connect that raised ended, from within its handler.
TConnectionEnd connectFailure(const TIdPeerThread& thread, bool lookedUp) {
    try {
        throw;
    } catch (const EIdNotAllowed&) {
        return TConnectionEnd::NotAllowed;
    } catch (const TIdPeerThread::Abandoned&) {
        return TConnectionEnd::Stopped;
    } catch (const EIdSocketError& e) {
        if (thread.Aborted())
            return TConnectionEnd::Stopped;
        if (!lookedUp)
            return TConnectionEnd::LookupFailed;
        return e.ErrorCode() == IdErrors::kECONNREFUSED ? TConnectionEnd::TargetRefused
                                                        : TConnectionEnd::TargetUnreachable;
    } catch (...) {
        if (thread.Aborted())
            return TConnectionEnd::Stopped;
        return lookedUp ? TConnectionEnd::TargetUnreachable : TConnectionEnd::LookupFailed;
    }
}

} // namespace

TIdMappedPortTCPData::TIdMappedPortTCPData() {
    WaitList.reserve(2);
}

// WaitList goes first, then the client, whose socket closes with it.
TIdMappedPortTCPData::~TIdMappedPortTCPData() {
    WaitList.clear();
    WaitList.shrink_to_fit();
    MappedClient.reset();
    StopPiping();
}

char* TIdMappedPortTCPData::ChunkArea() {
    if (!m_chunk)
        m_chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    return m_chunk.get();
}

void TIdMappedPortTCPData::NoteFailure(const TIdTCPConnection& connection) {
    if (!End)
        End = &connection == MappedClient.get() ? TConnectionEnd::TargetReset
                                                : TConnectionEnd::ClientReset;
}

void TIdMappedPortTCPData::StartPiping() {
    if (m_pipeTried)
        return;
    m_pipeTried = true;
    sockets::openPipe(m_pipe, m_pipeCapacity); // none on Windows: the relay copies there
}

void TIdMappedPortTCPData::StopPiping() {
    sockets::closePipe(m_pipe);
}

// Keep-alive finds a peer that vanished without a word, on both sides. Bytes
// pass unchanged: an urgent byte is relayed in its place like any other,
// rather than taken out of the stream, on both sides too.
TIdMappedPortTCP::TIdMappedPortTCP() : m_settings(std::make_shared<TMappedPortSettings>()) {
    KeepAlive = true;
    OOBInline = true;
}

// Stop and wait for every connection thread while the hooks still exist.
TIdMappedPortTCP::~TIdMappedPortTCP() {
    ShutdownServer();
}

std::shared_ptr<const TMappedPortSettings> TIdMappedPortTCP::settings() const {
    std::lock_guard lock(m_settingsLock);
    return m_settings;
}

template <typename Change> void TIdMappedPortTCP::changeSettings(Change change) {
    std::lock_guard lock(m_settingsLock);
    auto changed = std::make_shared<TMappedPortSettings>(*m_settings);
    change(*changed);
    m_settings = std::move(changed);
}

void TIdMappedPortTCP::SetSettings(const TMappedPortSettings& settings) {
    auto copy = std::make_shared<const TMappedPortSettings>(settings);
    std::lock_guard lock(m_settingsLock);
    m_settings = std::move(copy);
}

void TIdMappedPortTCP::SetMappedHost(const std::string& host) {
    changeSettings([&](TMappedPortSettings& s) { s.MappedHost = host; });
}

void TIdMappedPortTCP::SetMappedPort(int32_t port) {
    changeSettings([&](TMappedPortSettings& s) { s.MappedPort = port; });
}

void TIdMappedPortTCP::SetAllowFrom(const AllowList& list) {
    auto copy = list.Empty() ? nullptr : std::make_shared<const AllowList>(list);
    changeSettings([&](TMappedPortSettings& s) { s.AllowFrom = std::move(copy); });
}

void TIdMappedPortTCP::SetConnectionLog(std::shared_ptr<TConnectionSink> log) {
    changeSettings([&](TMappedPortSettings& s) { s.Log = std::move(log); });
}

void TIdMappedPortTCP::SetMappingName(const std::string& name) {
    changeSettings([&](TMappedPortSettings& s) { s.MappingName = name; });
}

// Every client that AllowFrom refuses ends here, and nowhere else: the end
// step closes its connection, the target never hears of it.
void TIdMappedPortTCP::refuseUnlessAllowed(TIdPeerThread& AThread,
                                           const TMappedPortSettings& settings) {
    if (!settings.AllowFrom)
        return;
    const auto address = AThread.InboundConnection->Socket().PeerAddress();
    if (!address || !settings.AllowFrom->Allows(*address))
        throw EIdNotAllowed();
}

// The connection reads the settings once: a change after this point is for
// the connections that come after it.
void TIdMappedPortTCP::PeerConnect(TIdPeerThread& AThread) {
    const std::shared_ptr<const TMappedPortSettings> current = settings();
    bool lookedUp = false;
    if (!current->Log) {
        refuseUnlessAllowed(AThread, *current);
        connectTarget(AThread, *current, lookedUp, {});
        return;
    }
    // With a log, the same, recorded; the server may be gone by the time a
    // failed lookup returns, so the record keeps its own log.
    const auto started = std::chrono::steady_clock::now();
    auto record = std::make_unique<TConnectionRecord>();
    record->Began = std::chrono::system_clock::now();
    record->Mapping = current->MappingName;
    record->Client = endpointText(AThread.InboundConnection->Socket());
    std::shared_ptr<TConnectionSink> log = current->Log;
    // A stop that lets go of the thread in its lookup writes the line then,
    // from a copy: the program may end before the lookup returns.
    auto onLetGo = [stopped = *record, started, log]() mutable {
        stopped.End = TConnectionEnd::Stopped;
        stopped.Duration = std::chrono::steady_clock::now() - started;
        log->Add(std::move(stopped));
    };
    try {
        refuseUnlessAllowed(AThread, *current);
        connectTarget(AThread, *current, lookedUp, std::move(onLetGo));
    } catch (const TIdPeerThread::Abandoned&) {
        throw; // its line was written when the stop let go of it
    } catch (...) {
        record->End = connectFailure(AThread, lookedUp);
        record->Duration = std::chrono::steady_clock::now() - started;
        log->Add(std::move(*record));
        throw;
    }
    auto& data = static_cast<TIdMappedPortTCPData&>(*AThread.ThreadData);
    record->Target = endpointText(data.MappedClient->Socket());
    data.Record = std::move(record);
    data.Log = std::move(log);
    data.Started = started;
}

void TIdMappedPortTCP::connectTarget(TIdPeerThread& AThread, const TMappedPortSettings& settings,
                                     bool& lookedUp, std::function<void()> onLetGo) {
    TIdTCPServer::PeerConnect(AThread);
    auto* data = new TIdMappedPortTCPData;
    AThread.ThreadData.reset(data); // the thread owns it before anything can fail
    data->MappedClient = std::make_unique<TIdTCPClient>();
    TIdTCPClient& client = *data->MappedClient;
    client.Port = settings.MappedPort;
    client.Host = settings.MappedHost;
    client.KeepAlive = true;
    client.OOBInline = true;
    // A stop shuts the target's side down too, whatever the relay waits in.
    AThread.AttachConnection(&client);
    if (OnBeforeClientConnect)
        OnBeforeClientConnect(*this, AThread, client);
    // Nothing interrupts a name lookup, so it runs outside the server: a
    // stop or a destruction lets go of a thread that it finds there.
    const std::string host = client.Host;
    std::vector<sockets::IpAddress> addresses;
    AThread.OutsideServer([&] { addresses = IdLookup::ResolveHostAll(host); }, std::move(onLetGo));
    lookedUp = true;
    // A stop while the lookup ran has shut the client's side down.
    if (AThread.Aborted())
        RaiseSocketError(IdErrors::kECONNABORTED);
    client.OpenConnectionToAny(addresses, AThread.InboundConnection->SocketHandle());
}

// The record of a relay that ran, with what began its end; a stop comes
// first, since it ends streams and fails sockets itself.
void TIdMappedPortTCP::PeerDisconnect(TIdPeerThread& AThread) {
    TIdTCPServer::PeerDisconnect(AThread);
    auto* data = static_cast<TIdMappedPortTCPData*>(AThread.ThreadData.get());
    if (!data || !data->Record)
        return;
    TConnectionRecord& record = *data->Record;
    record.ClientToTarget = data->ClientToTarget;
    record.TargetToClient = data->TargetToClient;
    record.End = AThread.Aborted() ? TConnectionEnd::Stopped
                                   : data->End.value_or(TConnectionEnd::ClientClosed);
    record.Duration = std::chrono::steady_clock::now() - data->Started;
    data->Log->Add(std::move(record));
    data->Record.reset();
}

bool TIdMappedPortTCP::PeerExecute(TIdPeerThread& AThread) {
    auto& data = static_cast<TIdMappedPortTCPData&>(*AThread.ThreadData);
    TIdTCPConnection& inbound = *AThread.InboundConnection;
    try {
        relayStep(AThread, data);
    } catch (const EIdSocketError&) {
        // A failing socket ends its connection; repeating the step would
        // only fail again without waiting.
        inbound.CloseConnection();
        throw;
    } catch (...) {
        if (!data.MappedClient->IsConnected())
            inbound.CloseConnection();
        throw;
    }
    if (!data.MappedClient->IsConnected() || (data.InboundEnded && data.OutboundEnded))
        inbound.CloseConnection();
    return true;
}

// One step: wait for either side, then move at most one receive from the
// client to the target and then one from the target to the client. An end
// of stream is passed on as a shutdown of the other side's sending direction.
void TIdMappedPortTCP::relayStep(TIdPeerThread& AThread, TIdMappedPortTCPData& data) {
    TIdTCPConnection& inbound = *AThread.InboundConnection;
    TIdTCPClient& outbound = *data.MappedClient;
    const TIdStackSocketHandle inboundHandle = inbound.SocketHandle();
    const TIdStackSocketHandle outboundHandle = outbound.SocketHandle();

    data.WaitList.clear();
    data.EndedList.clear();
    (data.InboundEnded ? data.EndedList : data.WaitList).push_back(inboundHandle);
    (data.OutboundEnded ? data.EndedList : data.WaitList).push_back(outboundHandle);
    // The stop shuts both sockets down and wakes this wait.
    if (GStack().SelectReadable(data.WaitList, TIdStack::kWaitForever, data.EndedList,
                                AThread.Wake().Handle()) <= 0)
        return;

    // A side that has ended its stream reports nothing but a failure: a
    // reset, a failed keep-alive, a stop. Any of them ends the relay.
    if (!data.EndedList.empty()) {
        // The log keeps the end of stream that came first as the end.
        TIdTCPConnection& failed = contains(data.EndedList, inboundHandle) ? inbound : outbound;
        failed.RaisePendingError();
        inbound.CloseConnection();
        return;
    }

    if (!data.InboundEnded && contains(data.WaitList, inboundHandle))
        data.InboundEnded = moveChunk(inbound, outbound, data, data.ClientToTarget);
    if (!data.OutboundEnded && contains(data.WaitList, outboundHandle))
        data.OutboundEnded = moveChunk(outbound, inbound, data, data.TargetToClient);
}

// A failure is noted against the side whose call raised it.
bool TIdMappedPortTCP::moveChunk(TIdTCPConnection& from, TIdTCPConnection& to,
                                 TIdMappedPortTCPData& data, uint64_t& moved) {
    if (data.Piping()) {
        size_t spliced = 0;
        TIdTCPConnection* calling = &from;
        try {
            spliced =
                from.ReadAvailableIntoPipe(data.PipeIn(), static_cast<int>(data.PipeCapacity()));
            calling = &to;
            to.SendAllFromPipe(data.PipeOut(), spliced);
        } catch (...) {
            data.NoteFailure(*calling);
            // Bytes left in the pipe must never go out after later ones.
            data.StopPiping();
            throw;
        }
        if (spliced > 0) {
            moved += spliced;
            return false;
        }
        // Nothing spliced: the end of the stream, or an urgent mark, where a
        // splice stops with data still queued. The plain receive below tells
        // which, and takes the urgent byte on.
    }
    std::string_view chunk;
    TIdTCPConnection* calling = &from;
    try {
        chunk = from.ReadAvailableInto(data.ChunkArea(), kChunkSize,
                                       TIdTCPConnection::TAtEndOfStream::kKeepOpen);
        calling = &to;
        if (from.ReadEnded()) {
            if (!data.End)
                data.End = &from == data.MappedClient.get() ? TConnectionEnd::TargetClosed
                                                            : TConnectionEnd::ClientClosed;
            to.ShutdownSending();
            return true;
        }
        to.SendAll(chunk);
    } catch (...) {
        data.NoteFailure(*calling);
        throw;
    }
    moved += chunk.size();
    if (chunk.size() == static_cast<size_t>(kChunkSize))
        data.StartPiping();
    return false;
}
