# Read by CTest after the discovered tests: the window tests that take longest,
# with a cost (seconds on a quiet machine) that starts them first.
foreach(entry IN ITEMS
        "LateReply.CallsThatEachRunToTheirLimitAreAnsweredAndTheProgramLives=34"
        "LateReply.CallsAnsweredAfterASecondToHalfAMinuteAllArriveAndTheProgramLives=33"
        "OpenCalls.QuickCallsAnswerAtOnceWhileThirtyTwoHangAndTheHungOnesEndAtTheirLimit=32"
        "SubscriptionsWithCoreTest.EnablingAnotherWhileOnRestartsTheCoreWithItAndUpdatingAllRefreshesTheProvider=27"
        "DebianPanelWindowTest.StartsWithoutACriticalOnEachDesktop=20"
        "MainRoadWindowTest.TheWholeMainRoadWithTheRealCore=27"
        "MainWindow.TheShippedProgramCannotBeDriven=17"
        "NodesWindowTest.LongNamesThatDifferOnlyAtTheirEndsAreShownWholeAtTheMinimumWindowSize=16"
        "IdleWindow.BelowThePagesMinimumSizeItCostsNoProcessorTime=16"
        "DebianPanelWindowTest.TheItemSurvivesTwentyWatcherRestarts=15"
        "NodesWindowTest.AnUnreachableSubscriptionGivesNoNodes=12"
        "Tools/SlowDesktopWindowTest.TheWindowAnswersWhileTheSwitchWaitsAndTheSwitchFailsAtItsLimitWithEverythingPutBack/Slow=28"
        "Tools/SlowDesktopWindowTest.TheWindowAnswersWhileTheSwitchWaitsAndTheSwitchFailsAtItsLimitWithEverythingPutBack/Hung=13"
        "SlowDesktopExitTest.AnExitDuringASwitchOnEndsTheProgramWithinItsLimitsWithEverythingPutBack=14")
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 cost)
  # A name that no longer exists is passed over.
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()
