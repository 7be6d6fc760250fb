// The generations of a connection id's user session: a loss is told to
// every run sent for the lost session, and only runs sent after its answer
// belong to a new one.

#include "src/db/run_outcome.hpp"
#include "src/db/session_line.hpp"
#include "src/db/session_loss.hpp"

#include <gtest/gtest.h>

namespace ostrafel::db {
namespace {

TEST(SessionLoss, ALossIsToldToEveryRunOfItsGenerationUntilItsAnswerWentBack) {
  SessionLoss loss;
  const SessionLoss::Generation first = loss.generation();
  EXPECT_FALSE(loss.lost_for(first));
  loss.report({});  // a session that held nothing is no news
  EXPECT_FALSE(loss.lost_for(first));

  loss.report({.held = SessionState::transaction});
  loss.report({.held = SessionState::settings});  // another session of the same generation
  const LostSession lost = loss.lost_for(first);
  EXPECT_EQ(lost.held, SessionState::of_bits(SessionState::transaction | SessionState::settings));
  // Runs sent before the answer went back are of the lost generation.
  EXPECT_EQ(loss.generation(), first);
  EXPECT_EQ(loss.lost_for(first), lost);  // told again, to each of them

  loss.answered(first);
  const SessionLoss::Generation second = loss.generation();
  EXPECT_EQ(second, first + 1);
  EXPECT_FALSE(loss.lost_for(second));
  EXPECT_EQ(loss.lost_for(first), lost);  // a run of the old one still waiting
  loss.answered(first);                   // its answer too: no further generation
  loss.answered(second);                  // nothing lost there
  EXPECT_EQ(loss.generation(), second);
}

TEST(SessionLoss, APlaceTellsTheLossOfTheSessionItWasSentFor) {
  SessionLoss loss;
  SessionLine line;
  auto running = line.join();
  running->set_sent_for(loss.generation());
  auto waiting = line.join();
  waiting->set_sent_for(loss.generation());
  loss.report({.held = SessionState::transaction});
  auto joined_before_answer = line.join();
  joined_before_answer->set_sent_for(loss.generation());

  for (const auto& place : {running, waiting, joined_before_answer}) {
    EXPECT_TRUE(news_for(place.get(), &loss));
    EXPECT_TRUE(place->told_loss());
  }
  loss.answered(running->sent_for());
  auto after_answer = line.join();
  after_answer->set_sent_for(loss.generation());
  EXPECT_FALSE(news_for(after_answer.get(), &loss));
  EXPECT_FALSE(after_answer->told_loss());
  EXPECT_FALSE(news_for(nullptr, &loss));  // work outside the line
}

TEST(SessionLoss, TheTextsSayWhatWentWithTheSessionAndWhetherTheTextWasSent) {
  EXPECT_EQ(session_lost_text({.held = SessionState::transaction}),
            "not run: the session was lost, and with it an open transaction, which the server rolled back; nothing "
            "of this text was sent, and the next run starts on a new session");
  EXPECT_EQ(session_lost_text({.held = SessionState::of_bits(SessionState::settings | SessionState::unknown)}),
            "not run: the session was lost, and with it SET values and whatever else its statements set; nothing of "
            "this text was sent, and the next run starts on a new session");
  EXPECT_EQ(session_lost_while_sent_text({.held = SessionState::transaction}, "x"),
            "query failed: the session was lost while this text ran, and with it an open transaction: the server "
            "rolled back the open transaction and what this text did in it (was: x)");
  const std::string unknown = session_lost_while_sent_text({.held = SessionState::unknown}, "x");
  EXPECT_EQ(unknown, "query failed: the session was lost while this text ran, and with it whatever its statements "
                     "set. " + std::string(kOutcomeUnknownText) + " (was: x)");
  EXPECT_EQ(session_lost_while_sent_text({.held = SessionState::transaction, .ending_transaction = true}, "x")
                .find("rolled back"),
            std::string::npos);
}

}  // namespace
}  // namespace ostrafel::db
