/*
 * Exercises the queue that carries outgoing lines from any number of producers to one consumer,
 * and the slot that holds the current producer. Taking returns all waiting lines at once and
 * blocks while there are none, so each test makes sure a line is queued or on its way before it
 * takes. Destroying the consumer closes the queue for producers that still exist, and the slot
 * reports that as a failed put.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channel/outgoing_queue.h"
#include "channel/sender_slot.h"

namespace kesta::channel {
namespace {

TEST(OutgoingQueue, KeepsTheOrderOfPutsAcrossTakes) {
  auto queue = make_outgoing_queue();
  EXPECT_EQ(queue.producer.put("1"), PutResult::Queued);
  EXPECT_EQ(queue.producer.put("2"), PutResult::Queued);
  EXPECT_EQ(queue.producer.pending(), 2);
  EXPECT_EQ(queue.consumer.wait_and_take(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(queue.producer.put("3"), PutResult::Queued);
  EXPECT_EQ(queue.consumer.wait_and_take(), (std::vector<std::string>{"3"}));
  EXPECT_EQ(queue.producer.pending(), 0);
}

TEST(OutgoingQueue, ClosesWhenTheConsumerGoesAndDiscardsWhatIsLeft) {
  // The optional lets the test destroy the queue at a chosen moment, while the copied producer
  // lives on.
  std::optional<OutgoingQueue> queue(make_outgoing_queue());
  QueueProducer producer = queue->producer;
  EXPECT_EQ(producer.put("left behind"), PutResult::Queued);
  queue.reset();  // the consumer end goes
  EXPECT_EQ(producer.put("late"), PutResult::Closed);
  EXPECT_EQ(producer.pending(), 0);
}

TEST(OutgoingQueue, TheConsumerWaitsUntilALineArrives) {
  auto queue = make_outgoing_queue();
  QueueProducer producer = queue.producer;
  std::thread late([producer] {
    // The pause gives the main thread time to start waiting before the line is put.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    static_cast<void>(producer.put("late line"));
  });
  EXPECT_EQ(queue.consumer.wait_and_take(), (std::vector<std::string>{"late line"}));
  late.join();
}

TEST(OutgoingQueue, ManyProducersKeepTheirOwnOrderAndLoseNothing) {
  constexpr int PRODUCERS = 4;
  constexpr int LINES = 5000;
  auto queue = make_outgoing_queue();
  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    producers.emplace_back([producer = queue.producer, p] {
      for (int i = 0; i < LINES; ++i) {
        ASSERT_EQ(producer.put(std::to_string(p) + ":" + std::to_string(i)), PutResult::Queued);
      }
    });
  }
  // A producer's entry starts at 0 on first use, which is also the number of its first line.
  std::map<int, int> next_of;
  int received = 0;
  // Counts lines and not takes, as one take may return any number of them; it ends after 4 * 5000
  // = 20,000.
  while (received < PRODUCERS * LINES) {
    for (const auto& line : queue.consumer.wait_and_take()) {
      int p = std::stoi(line.substr(0, line.find(':')));
      int i = std::stoi(line.substr(line.find(':') + 1));
      ASSERT_EQ(i, next_of[p]) << "line " << line << " out of order";
      next_of[p] = i + 1;
      ++received;
    }
  }
  for (auto& thread : producers) thread.join();
  EXPECT_EQ(received, PRODUCERS * LINES);
}

TEST(SenderSlot, PutsOnlyWhileAProducerIsStoredAndItsQueueIsOpen) {
  SenderSlot slot;
  EXPECT_FALSE(slot.put("no connection yet"));

  std::optional<OutgoingQueue> queue(make_outgoing_queue());
  slot.fill(queue->producer);
  EXPECT_TRUE(slot.put("a"));
  EXPECT_EQ(queue->consumer.wait_and_take(), (std::vector<std::string>{"a"}));

  // A new connection's producer replaces the old one.
  auto second = make_outgoing_queue();
  slot.fill(second.producer);
  EXPECT_TRUE(slot.put("b"));
  EXPECT_EQ(second.consumer.wait_and_take(), (std::vector<std::string>{"b"}));
  // The old queue is still open, so a zero here shows that "b" went to the new producer alone.
  EXPECT_EQ(queue->producer.pending(), 0);

  slot.empty();
  EXPECT_FALSE(slot.has_producer());
  EXPECT_FALSE(slot.put("after the loss"));

  // A queue whose consumer went makes the put fail even while still stored.
  slot.fill(queue->producer);
  queue.reset();
  EXPECT_FALSE(slot.put("closed"));
}

}  // namespace
}  // namespace kesta::channel
