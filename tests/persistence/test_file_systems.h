// File systems for the reliability tests.
//
// FaultFileSystem wraps another file system and fails the Nth open, write,
// flush or rename from the moment it is armed (once, or that one and every
// later one), the way a full disk or an I/O error would; a failing write
// may be asked to reach the file all the same.
//
// SimulatedDisk is a file system in memory that keeps, for every file and
// every directory entry, what has reached stable storage (flushed) apart
// from what a reader currently sees. powerCut() stops the disk; crash()
// then throws away, keeps or garbles each unflushed change at random, the
// way a power cut may, and the disk runs again with what survived.
//
// Both are safe for use from several threads (one lock each).
#pragma once

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/LXFileSystem.h"

namespace oak::testing {

class FaultFileSystem final : public LXFileSystem {
 public:
  enum class Kind { Open, Write, Flush, Rename };
  static constexpr Kind kKinds[] = {Kind::Open, Kind::Write, Kind::Flush, Kind::Rename};
  static const char* nameOf(Kind k) {
    switch (k) {
      case Kind::Open: return "open";
      case Kind::Write: return "write";
      case Kind::Flush: return "flush";
      case Kind::Rename: return "rename";
    }
    return "?";
  }

  explicit FaultFileSystem(LXFileSystem* base) : base_(base) {}

  // The nth operation of `kind` from now on fails (n >= 1); when
  // `persistent`, every later one of that kind fails too.
  void arm(Kind kind, int n, bool persistent) {
    std::lock_guard<std::mutex> g(m_);
    kind_ = kind;
    countdown_ = n;
    persistent_ = persistent;
    armed_ = true;
    firing_ = false;
  }
  void disarm() {
    std::lock_guard<std::mutex> g(m_);
    armed_ = firing_ = false;
  }
  // A failing write first writes its bytes, as a write whose error is
  // reported after it reached the file.
  void setWritesReachTheFile(bool reach) {
    std::lock_guard<std::mutex> g(m_);
    writesReach_ = reach;
  }
  bool writesReachTheFile() {
    std::lock_guard<std::mutex> g(m_);
    return writesReach_;
  }
  // How many faults fired since the counter was last taken.
  int takeFired() {
    std::lock_guard<std::mutex> g(m_);
    int n = fired_;
    fired_ = 0;
    return n;
  }
  // Whether the last fault that fired was a flush of a directory (after a
  // rename: the new file is in place, its durability unknown).
  bool lastFaultWasDirectoryFlush() {
    std::lock_guard<std::mutex> g(m_);
    return lastWasDirectory_;
  }
  bool everFired() {
    std::lock_guard<std::mutex> g(m_);
    return everFired_;
  }

  std::unique_ptr<LXFile> open(const std::string& path, Mode mode) override {
    if (fault(Kind::Open, false)) return nullptr;
    std::unique_ptr<LXFile> f = base_->open(path, mode);
    if (!f) return nullptr;
    return std::make_unique<File>(this, std::move(f));
  }
  bool exists(const std::string& path) override { return base_->exists(path); }
  bool rename(const std::string& from, const std::string& to) override {
    return !fault(Kind::Rename, false) && base_->rename(from, to);
  }
  bool remove(const std::string& path) override { return base_->remove(path); }
  bool syncDirectory(const std::string& directory) override {
    return !fault(Kind::Flush, true) && base_->syncDirectory(directory);
  }

 private:
  class File final : public LXFile {
   public:
    File(FaultFileSystem* fs, std::unique_ptr<LXFile> f) : fs_(fs), f_(std::move(f)) {}
    bool readAt(uint64_t offset, void* buffer, size_t length) override { return f_->readAt(offset, buffer, length); }
    bool writeAt(uint64_t offset, const void* bytes, size_t length) override {
      if (!fs_->fault(Kind::Write, false)) return f_->writeAt(offset, bytes, length);
      if (fs_->writesReachTheFile()) f_->writeAt(offset, bytes, length);
      errno = ENOSPC;
      return false;
    }
    int64_t size() override { return f_->size(); }
    bool sync() override { return !fs_->fault(Kind::Flush, false) && f_->sync(); }
    bool writeOut() override { return f_->writeOut(); }
    uint64_t device() override { return f_->device(); }
    bool truncate(uint64_t length) override { return f_->truncate(length); }
    Lock lockExclusive(const std::string& path) override { return f_->lockExclusive(path); }

   private:
    FaultFileSystem* fs_;
    std::unique_ptr<LXFile> f_;
  };

  bool fault(Kind kind, bool directory) {
    std::lock_guard<std::mutex> g(m_);
    if (!armed_ || kind != kind_) return false;
    if (!firing_ && --countdown_ > 0) return false;
    firing_ = persistent_;
    if (!persistent_) armed_ = false;
    ++fired_;
    everFired_ = true;
    errno = kind == Kind::Write ? ENOSPC : EIO;
    lastWasDirectory_ = directory;
    return true;
  }

  LXFileSystem* base_;
  std::mutex m_;
  Kind kind_ = Kind::Open;
  int countdown_ = 0;
  bool persistent_ = false, armed_ = false, firing_ = false, lastWasDirectory_ = false, everFired_ = false;
  bool writesReach_ = false;
  int fired_ = 0;
};

// A disk of limited room over the real file system: the bytes of every
// file opened through it count, and a write that would take more than the
// room left writes what fits and fails with ENOSPC, as a full disk does.
// Cutting a file or removing it gives its room back. setRoom() changes the
// room (space freed, or the disk filled).
class LimitedDisk final : public LXFileSystem {
 public:
  static constexpr int64_t kUnlimited = INT64_MAX / 4;
  explicit LimitedDisk(LXFileSystem* base) : base_(base) {}
  void setRoom(int64_t bytes) {
    std::lock_guard<std::mutex> g(m_);
    room_ = bytes;
  }
  int64_t used() {
    std::lock_guard<std::mutex> g(m_);
    return usedLocked();
  }
  // The writes that took room, each as (bytes used before it, bytes it
  // took), in order (for choosing where the disk fills up).
  std::vector<std::pair<int64_t, int64_t>> takeGrowth() {
    std::lock_guard<std::mutex> g(m_);
    return std::move(growth_);
  }

  std::unique_ptr<LXFile> open(const std::string& path, Mode mode) override {
    std::unique_ptr<LXFile> f = base_->open(path, mode);
    if (!f) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    paths_.insert(path);
    return std::make_unique<File>(this, std::move(f));
  }
  bool exists(const std::string& path) override { return base_->exists(path); }
  bool rename(const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> g(m_);
    paths_.insert(to);
    return base_->rename(from, to);
  }
  bool remove(const std::string& path) override { return base_->remove(path); }
  bool syncDirectory(const std::string& directory) override { return base_->syncDirectory(directory); }

 private:
  class File final : public LXFile {
   public:
    File(LimitedDisk* disk, std::unique_ptr<LXFile> f) : disk_(disk), f_(std::move(f)) {}
    bool readAt(uint64_t offset, void* buffer, size_t length) override { return f_->readAt(offset, buffer, length); }
    bool writeAt(uint64_t offset, const void* bytes, size_t length) override {
      std::lock_guard<std::mutex> g(disk_->m_);
      const int64_t size = f_->size();
      const int64_t grows = std::max<int64_t>(0, static_cast<int64_t>(offset + length) - size);
      const int64_t used = disk_->usedLocked();
      const int64_t left = disk_->room_ - used;
      if (grows > 0) disk_->growth_.emplace_back(used, grows);
      if (grows <= left) return f_->writeAt(offset, bytes, length);
      // What fits is written; the rest finds no room.
      const int64_t fits = std::max<int64_t>(0, size + left - static_cast<int64_t>(offset));
      if (fits > 0) f_->writeAt(offset, bytes, static_cast<size_t>(std::min<int64_t>(fits, length)));
      errno = ENOSPC;
      return false;
    }
    int64_t size() override { return f_->size(); }
    bool sync() override { return f_->sync(); }
    bool syncData() override { return f_->syncData(); }
    bool truncate(uint64_t length) override { return f_->truncate(length); }
    Lock lockExclusive(const std::string& path) override { return f_->lockExclusive(path); }

   private:
    LimitedDisk* disk_;
    std::unique_ptr<LXFile> f_;
  };

  int64_t usedLocked() {
    int64_t total = 0;
    std::error_code ec;
    for (const std::string& p : paths_) {
      const auto n = std::filesystem::file_size(p, ec);
      if (!ec) total += static_cast<int64_t>(n);
    }
    return total;
  }

  LXFileSystem* base_;
  std::mutex m_;
  std::set<std::string> paths_;
  int64_t room_ = kUnlimited;
  std::vector<std::pair<int64_t, int64_t>> growth_;
};

class SimulatedDisk final : public LXFileSystem {
 public:
  // After `operations` more operations that change something (opening for
  // writing, writes, flushes, renames, removals) the power goes: that
  // operation and every later one fails until crash().
  void powerCutAfter(int operations) {
    std::lock_guard<std::mutex> g(m_);
    cutAfter_ = operations;
  }
  // How many changing operations ran so far.
  int operations() {
    std::lock_guard<std::mutex> g(m_);
    return operations_;
  }
  bool powerIsOut() {
    std::lock_guard<std::mutex> g(m_);
    return out_;
  }
  // The state after the power cut: every unflushed change is kept, dropped
  // or garbled, chosen at random.
  void crash(uint32_t seed) {
    std::lock_guard<std::mutex> g(m_);
    std::mt19937 random(seed);
    for (auto& [id, inode] : inodes_) {
      if (inode.current == inode.durable) continue;
      switch (random() % 3) {
        case 0: inode.durable = inode.current; break;  // it all reached the disk
        case 1: break;                                 // none of it did
        default: {                                     // some of it, some garbled
          std::string mixed = inode.current;
          for (size_t i = 0; i < mixed.size(); ++i) {
            const bool changed = i >= inode.durable.size() || mixed[i] != inode.durable[i];
            if (!changed) continue;
            const uint32_t r = random() % 3;
            if (r == 0 && i < inode.durable.size()) mixed[i] = inode.durable[i];
            if (r == 1) mixed[i] = static_cast<char>(random());
          }
          inode.durable = mixed;
        }
      }
      inode.current = inode.durable;
    }
    // Directory entries: each unflushed change survives or not.
    std::map<std::string, int> names = durableNames_;
    for (const auto& [path, id] : names_)
      if (durableNames_.count(path) == 0 || durableNames_.at(path) != id)
        if (random() % 2) names[path] = id;
    for (const auto& [path, id] : durableNames_)
      if (names_.count(path) == 0 && random() % 2) names.erase(path);
    names_ = durableNames_ = names;
    out_ = false;
    cutAfter_ = -1;
  }

  std::unique_ptr<LXFile> open(const std::string& path, Mode mode) override {
    std::lock_guard<std::mutex> g(m_);
    if (mode != Mode::Read && !change()) return nullptr;
    if (out_) return nullptr;
    auto it = names_.find(path);
    if (mode == Mode::CreateNew && it != names_.end()) return nullptr;
    if (mode == Mode::Create || mode == Mode::CreateNew) {
      if (it == names_.end()) {
        const int id = nextId_++;
        inodes_[id];
        names_[path] = id;
      } else {
        inodes_[it->second].current.clear();
      }
      return std::make_unique<File>(this, names_[path]);
    }
    if (it == names_.end()) return nullptr;
    return std::make_unique<File>(this, it->second);
  }
  bool exists(const std::string& path) override {
    std::lock_guard<std::mutex> g(m_);
    return names_.count(path) != 0;
  }
  bool rename(const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> g(m_);
    if (!change()) return false;
    auto it = names_.find(from);
    if (it == names_.end()) return false;
    names_[to] = it->second;
    names_.erase(from);
    return true;
  }
  bool remove(const std::string& path) override {
    std::lock_guard<std::mutex> g(m_);
    if (!change()) return false;
    return names_.erase(path) != 0;
  }
  bool syncDirectory(const std::string& directory) override {
    std::lock_guard<std::mutex> g(m_);
    if (!change()) return false;
    for (auto it = durableNames_.begin(); it != durableNames_.end();)
      it =
          directoryOf(it->first) == directory && names_.count(it->first) == 0 ? durableNames_.erase(it) : std::next(it);
    for (const auto& [path, id] : names_)
      if (directoryOf(path) == directory) durableNames_[path] = id;
    return true;
  }

  // What a reader sees now (for inspection).
  std::string contents(const std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    auto it = names_.find(path);
    return it == names_.end() ? std::string() : inodes_[it->second].current;
  }

 private:
  struct Inode {
    std::string current;
    std::string durable;
  };

  class File final : public LXFile {
   public:
    File(SimulatedDisk* disk, int id) : disk_(disk), id_(id) {}
    bool readAt(uint64_t offset, void* buffer, size_t length) override {
      std::lock_guard<std::mutex> g(disk_->m_);
      if (disk_->out_) return false;
      const std::string& s = disk_->inodes_[id_].current;
      if (offset + length > s.size()) return false;
      std::memcpy(buffer, s.data() + offset, length);
      return true;
    }
    bool writeAt(uint64_t offset, const void* bytes, size_t length) override {
      std::lock_guard<std::mutex> g(disk_->m_);
      if (!disk_->change()) return false;
      std::string& s = disk_->inodes_[id_].current;
      if (s.size() < offset + length) s.resize(offset + length, '\0');
      std::memcpy(s.data() + offset, bytes, length);
      return true;
    }
    int64_t size() override {
      std::lock_guard<std::mutex> g(disk_->m_);
      return static_cast<int64_t>(disk_->inodes_[id_].current.size());
    }
    bool sync() override {
      std::lock_guard<std::mutex> g(disk_->m_);
      if (!disk_->change()) return false;
      Inode& inode = disk_->inodes_[id_];
      inode.durable = inode.current;
      return true;
    }
    bool truncate(uint64_t length) override {
      std::lock_guard<std::mutex> g(disk_->m_);
      if (!disk_->change()) return false;
      std::string& s = disk_->inodes_[id_].current;
      if (s.size() > length) s.resize(length);
      return true;
    }

   private:
    SimulatedDisk* disk_;
    int id_;
  };

  // Counts one changing operation; false once the power is out.
  bool change() {
    if (out_) return false;
    if (cutAfter_ >= 0 && operations_ >= cutAfter_) {
      out_ = true;
      return false;
    }
    ++operations_;
    return true;
  }

  std::mutex m_;
  std::map<int, Inode> inodes_;
  std::map<std::string, int> names_;
  std::map<std::string, int> durableNames_;
  int nextId_ = 1;
  int operations_ = 0;
  int cutAfter_ = -1;
  bool out_ = false;
};

}  // namespace oak::testing
