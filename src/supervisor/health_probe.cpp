/*
 * Probes one loopback port: connects with a short time-out, writes HEALTH_REQUEST, reads up to
 * PROBE_REPLY_LIMIT bytes of reply, and lets classify judge the reply by fixed byte patterns.
 */
#include "supervisor/health_probe.h"

#include <string>

#include "base/thread_edge.h"
#include "platform/socket.h"
#include "platform/text.h"

namespace halvane::supervisor {

namespace {

HealthProbe classify(const std::string& reply) {
  const std::string text = platform::utf8_lossy(reply);
  const std::string_view view = text;
  // Only the prefix is anchored; the members may appear anywhere and in any order. A reply with
  // "ok":false lacks HEALTH_OK_MEMBER and is Foreign.
  if (!view.starts_with(HEALTH_STATUS_PREFIX)) return HealthProbe::Foreign;
  for (std::string_view member : {HEALTH_OK_MEMBER, HEALTH_VERSION_MEMBER, HEALTH_SITE_MEMBER}) {
    if (view.find(member) == std::string_view::npos) return HealthProbe::Foreign;
  }
  return HealthProbe::Healthy;
}

}  // namespace

HealthProbe probe_engine(uint16_t port) {
  check_off_ui_loop("probe_engine");
  auto connected =
      platform::tcp_connect_timeout(platform::Ipv4Endpoint::loopback(port), PROBE_CONNECT_TIMEOUT);
  if (!connected) return HealthProbe::NoAnswer;
  platform::TcpStream stream = std::move(connected).value();

  // Without the time-outs the exchange could only take longer; go on.
  (void)platform::tcp_set_timeouts(stream, PROBE_IO_TIMEOUT, PROBE_IO_TIMEOUT);

  // Something accepted the connection, so the port counts as taken even when the write fails.
  if (!platform::tcp_write_all(stream, HEALTH_REQUEST)) {
    platform::tcp_close(stream);
    return HealthProbe::Foreign;
  }

  std::string reply;
  // However the read ended, what arrived until then is what counts.
  (void)platform::tcp_read_to_end(stream, reply, PROBE_REPLY_LIMIT);
  platform::tcp_close(stream);
  return classify(reply);
}

}  // namespace halvane::supervisor
