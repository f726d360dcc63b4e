// What a process's participants hold, seen from inside it: the UDP sockets it bound, with their
// buffer sizes, and whether it mapped Fast DDS's shared-memory segments.
#ifndef SOCKETS_HPP_
#define SOCKETS_HPP_

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{

struct udp_socket
{
  std::string address;  // "127.0.0.1", "0.0.0.0"
  int port;
  int receive_buffer;  // as the kernel reports it: twice what was asked, up to the limit
  int send_buffer;
};

inline std::vector<udp_socket> udp_sockets()
{
  std::vector<udp_socket> found;
  DIR * fds = opendir("/proc/self/fd");
  if (fds == nullptr) {
    return found;
  }
  while (const dirent * entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    struct stat info;
    if (entry->d_name[0] == '.' || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
      continue;
    }
    int type = 0;
    socklen_t size = sizeof(type);
    sockaddr_in address{};
    socklen_t address_size = sizeof(address);
    if (
      getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_DGRAM ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &address_size) != 0 ||
      address.sin_family != AF_INET) {
      continue;
    }
    udp_socket s{};
    char text[INET_ADDRSTRLEN];
    s.address = inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    s.port = ntohs(address.sin_port);
    size = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &s.receive_buffer, &size);
    size = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &s.send_buffer, &size);
    found.push_back(s);
  }
  closedir(fds);
  return found;
}

inline bool maps_shared_memory()
{
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/dev/shm/fastrtps_") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

#endif  // SOCKETS_HPP_
