// The query over the real Winsock of the system (Wine here), against a
// small responder of the test's own on the loopback.
#include "clockcheck/sntp_win32.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace tkr::clockcheck;

namespace {

// Answers every request with the server's clock set `aheadMs` from the PC's.
class Responder {
public:
    explicit Responder(double aheadMs, bool silent = false) : m_aheadMs(aheadMs), m_silent(silent)
    {
        WSADATA wsa;
        ::WSAStartup(MAKEWORD(2, 2), &wsa);
        m_socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int len = sizeof a;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        DWORD timeout = 100;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                     sizeof timeout);
        m_thread = std::thread([this] { Serve(); });
    }
    ~Responder()
    {
        m_stop = true;
        m_thread.join();
        ::closesocket(m_socket);
        ::WSACleanup();
    }
    uint16_t port() const { return m_port; }
    int requests() const { return m_requests; }

private:
    static NtpTime Clock(double shiftMs)
    {
        FILETIME ft;
        ::GetSystemTimePreciseAsFileTime(&ft);
        const int64_t t = static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime) +
                          static_cast<int64_t>(std::llround(shiftMs * 10000.0));
        return NtpFromFileTime(static_cast<uint64_t>(t));
    }
    static void Put64(uint8_t* p, uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    }
    void Serve()
    {
        while (!m_stop) {
            uint8_t req[64];
            sockaddr_in from{};
            int fromLen = sizeof from;
            const int n = ::recvfrom(m_socket, reinterpret_cast<char*>(req), sizeof req, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 48)
                continue;
            ++m_requests;
            if (m_silent)
                continue;
            uint8_t p[48] = {};
            p[0] = (4 << 3) | 4;
            p[1] = 2;
            std::copy(req + 40, req + 48, p + 24);  // origin = their transmit
            const NtpTime now = Clock(-m_aheadMs);
            Put64(p + 32, now);
            Put64(p + 40, now);
            ::sendto(m_socket, reinterpret_cast<const char*>(p), 48, 0, reinterpret_cast<sockaddr*>(&from),
                     fromLen);
        }
    }

    double m_aheadMs;
    bool m_silent;
    SOCKET m_socket = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

HANDLE NewEvent()
{
    return ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

}  // namespace

TEST(SntpWin32, MeasuresTheOffsetOfALoopbackServer)
{
    Responder server(-120.0);  // the PC clock 120 ms behind the server
    const HANDLE cancel = NewEvent();
    const QueryResult r = QueryServer({L"127.0.0.1", server.port()}, CheckPlan{4, 50, 2000}, cancel);
    ::CloseHandle(cancel);
    ASSERT_EQ(r.stage, QueryResult::Stage::Ran);
    EXPECT_EQ(r.address, L"127.0.0.1");
    ASSERT_EQ(r.check.outcome, Outcome::Measured);
    EXPECT_EQ(r.check.answered, 4);
    EXPECT_EQ(server.requests(), 4);
    EXPECT_NEAR(PcAheadMs(r.check.best), -120.0, 2.0);
    EXPECT_GT(r.clockStepSeconds, 0.0);
}

TEST(SntpWin32, NameNotFoundWithoutAskingAnyServer)
{
    // A label longer than 63 characters cannot be put in a DNS query, so
    // the resolver fails it without a packet leaving the machine.
    const std::wstring name = std::wstring(64, L'a') + L".invalid";
    const HANDLE cancel = NewEvent();
    const QueryResult r = QueryServer({name, 123}, CheckPlan{}, cancel);
    ::CloseHandle(cancel);
    EXPECT_EQ(r.stage, QueryResult::Stage::NotFound);
}

TEST(SntpWin32, NoListenerIsNoAnswerAfterEachTimeout)
{
    uint16_t port = 0;
    {
        Responder gone(0);  // a port that was free a moment ago
        port = gone.port();
    }
    const HANDLE cancel = NewEvent();
    const ULONGLONG t0 = ::GetTickCount64();
    const QueryResult r = QueryServer({L"127.0.0.1", port}, CheckPlan{2, 50, 300}, cancel);
    const ULONGLONG took = ::GetTickCount64() - t0;
    ::CloseHandle(cancel);
    ASSERT_EQ(r.stage, QueryResult::Stage::Ran);
    EXPECT_EQ(r.check.outcome, Outcome::NoAnswer);
    EXPECT_EQ(r.check.asked, 2);
    EXPECT_GE(took, 2 * 300u);  // each request waited out its timeout despite the port-unreachable
}

TEST(SntpWin32, RunnerPostsItsResultAndAnAbandonedRunPostsNothing)
{
    Responder server(5.0);
    const HWND hwnd =
        ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    constexpr UINT kDone = WM_APP + 7;
    auto waitPosted = [&](DWORD ms) {
        const ULONGLONG until = ::GetTickCount64() + ms;
        MSG msg;
        while (::GetTickCount64() < until) {
            if (::PeekMessageW(&msg, hwnd, kDone, kDone, PM_REMOVE))
                return true;
            ::Sleep(5);
        }
        return false;
    };

    QueryRunner runner;
    ASSERT_TRUE(runner.Start(hwnd, kDone, {L"127.0.0.1", server.port()}, CheckPlan{2, 50, 2000}));
    EXPECT_TRUE(runner.Running());
    ASSERT_TRUE(waitPosted(5000));
    const auto r = runner.Take();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->check.outcome, Outcome::Measured);
    EXPECT_NEAR(PcAheadMs(r->check.best), 5.0, 2.0);
    EXPECT_FALSE(runner.Running());

    Responder silent(0, true);
    ASSERT_TRUE(runner.Start(hwnd, kDone, {L"127.0.0.1", silent.port()}, CheckPlan{2, 50, 2000}));
    ::Sleep(100);
    runner.Abandon();  // mid-wait: the thread is cancelled and posts nothing
    EXPECT_FALSE(waitPosted(1500));
    EXPECT_FALSE(runner.Take());
    ::DestroyWindow(hwnd);
}
